#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Presses that meet one another, a holder of the lock, a file that is no
# file, or a signal state of the caller's, on a brightness file written
# through truncation as any file but a sysfs attribute is.  Every press ends
# within the lock's 1 s bound; one that cannot have its turn changes nothing
# and says so; and a burst ends at its start plus the amounts of the presses
# that exited 0.
#
#   tests/panel tests/key_repeat.sh LUMADJUST
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
needs perl pkill strace
tool=$(reachable_copy "$1")
holder=
cleanup_() { [[ -z $holder ]] || kill "$holder" 2>/dev/null; }
scratch_dir

# RUNS runs of lumadjust ARG... at once from FROM (burst and account in
# init.sh), STEP the change of each; with MOST, the last must have ended
# within MOST ms.  How many were dropped is a figure: it depends on the
# machine.
at_once() { # NAME FROM STEP RUNS MOST ARG...
  local problems=()
  # Written over, not made anew: a holder's lock is on this very file.
  printf '%s\n' 900 >"$max_path"
  printf '%s\n' "$2" >"$level_path"
  burst "$4" 0 "${@:6}"
  account "$3"
  [[ $5 == - ]] || ((burst_ms < $5)) || problems+=("took $burst_ms ms, expected less than $5")
  verdict "$1, $burst_ms ms ($dropped dropped)" "${problems[@]}"
}

# Holds the lock on PATH (the brightness file) from another process, as root
# or as a stranger (user nobody), until killed or, with WRITE, until the run
# waits, then writes WRITE and lets go.
flags=/run/.flags
mkdir -p -m 1777 "$flags"
hold() { # exclusive|shared [PATH [stranger]]
  local kind=-x path=${2:-$level_path} as=()
  [[ $1 == shared ]] && kind=-s
  [[ ${3:-} == stranger ]] && as=("${as_outsider[@]}")
  rm -f "$flags/held"
  "${as[@]}" flock "$kind" "$path" sh -c 'touch "$1"; exec sleep 600' sh "$flags/held" &
  holder=$!
  for _ in $(seq 1000); do [[ -e $flags/held ]] && return; sleep 0.01; done
  broken "flock(1) never took the lock on $path"
}
let_go() {
  [[ -z $holder ]] && return
  # flock(1)'s child holds the lock as well.
  pkill -P "$holder"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=
}

# True once the run waits: main polls for the thread that waits for the lock
# (a regular file makes no other poll), and a file found empty is looked at
# again after naps.  Builtins alone, so that watching costs the machine
# little.
waits() { # PID
  local wchan=
  read -r wchan <"/proc/$1/wchan" 2>/dev/null
  [[ $wchan == *poll* || $wchan == *nanosleep* ]]
}
# A pause of about 1 ms without a process of its own.
mkfifo "$scratch/tick"
exec {tick}<>"$scratch/tick"
pause() { read -r -t 0.001 -u "$tick" _; }

# Sets cpu_ms to the CPU time of the children this shell has reaped, in ms:
# `times` and `read`, builtins, so that no process of the count's own adds
# to it.
children_cpu() {
  local user system field total=0 minutes seconds
  times >"$scratch/times"
  { read -r _; read -r user system; } <"$scratch/times"
  for field in "$user" "$system"; do
    minutes=${field%%m*} seconds=${field#*m} seconds=${seconds%s}
    total=$((total + 10#$minutes * 60000 + 10#${seconds%.*} * 1000 + 10#${seconds#*.}))
  done
  cpu_ms=$total
}

# How the caller starts the run, which the tool must neither need nor
# change: SIGALRM blocked, ignored, a timer of the caller's firing after
# 0.N s, or a SIGALRM sent while the run waits; a timer slack of its own; a
# parent that reaps what the run leaves; stopped past its deadline; or
# standard input closed, so that the lock's descriptor is 0.
caller() { # STATE: sets starter
  case $1 in
    - | sent | 'stdin closed') starter=() ;;
    # Stopped (^Z) until its deadline has passed, and continued within the
    # same second of the monotonic clock: started in that second's first
    # 100 ms, stopped 100 ms later, continued 1.1 s after the start.
    stopped) starter=()
      perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC,sleep -e '
        my $now = clock_gettime(CLOCK_MONOTONIC); sleep(1 - ($now - int($now)) + 0.01)' ;;
    blocked) starter=(perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)); exec @ARGV or die') ;;
    ignored) starter=(perl -e '$SIG{ALRM} = "IGNORE"; exec @ARGV or die') ;;
    timer*) starter=(perl -MTime::HiRes=setitimer,ITIMER_REAL -e 'setitimer(ITIMER_REAL, shift); exec @ARGV or die'
      "0.${1#timer }") ;;
    # 20 s of timer slack, as a service hands it down: every timed wait of
    # the run's could end that much late (PR_SET_TIMERSLACK).
    slack) starter=("${service_slack[@]}") ;;
    # The run's parent reaps whatever the run leaves behind (a subreaper),
    # and says so: a press that gave up must leave no process waiting for
    # the lock, as the static build's child would without PR_SET_PDEATHSIG.
    reaper) starter=(perl -MPOSIX=WNOHANG -e 'require "sys/syscall.ph"; syscall(&SYS_prctl, 36, 1, 0, 0, 0) == 0
      or die "prctl: $!"; my $pid = fork // die "fork: $!"; $pid or exec @ARGV or die "exec: $!";
      waitpid $pid, 0; my $status = $? & 127 ? 128 + ($? & 127) : $? >> 8;
      for (1 .. 500) { last if waitpid(-1, WNOHANG) == -1; select undef, undef, undef, 0.002 }
      if (waitpid(-1, WNOHANG) != -1) {
        open my $list, "<", "/proc/$$/task/$$/children" or die "children: $!"; my @left = split " ", <$list>;
        kill "KILL", @left; print STDERR "left behind: @left\n"; exit 125 }
      exit $status') ;;
  esac
}

# The level file as a cell gives it: a number, "empty", or at either path
# "fifo" (no writer) or "silent fifo" (a writer that never writes).
seed_file() { # CELL
  rm -f "$max_path" "$level_path"
  printf '%s\n' 900 >"$max_path"
  printf '%s\n' 400 >"$level_path"
  local path=$level_path cell=$1
  if [[ $cell == max\ * ]]; then path=$max_path cell=${cell#max }; fi
  case $cell in
    empty) : >"$path" ;;
    fifo) rm "$path" && mkfifo "$path" ;;
    'silent fifo') rm "$path" && mkfifo "$path" && exec 8<>"$path" ;;
    *) printf '%s\n' "$cell" >"$path" ;;
  esac
}

# One run against a holder: none; "holds" (never lets go); "writes N" (lets
# go once the run waits, having written N); "reads" (a shared lock, as any
# user who can read the file may take).
press() { # NAME FILE HOLDER SIGNALS ARGS STATUS STDOUT STDERR AFTER LEAST MOST
  local name=$1 file=$2 how=$3 state=$4 args=$5 status=$6 out=$7 err=$8 after=$9 least=${10} most=${11}
  local pid got start took waited= problems=()
  local -a argv starter
  read -ra argv <<<"$args"
  seed_file "$file"
  case $how in
    holds | writes*) hold exclusive ;;
    reads) hold shared ;;
  esac
  caller "$state"
  children_cpu
  local cpu_before=$cpu_ms
  start=${EPOCHREALTIME/./}
  # The run itself is $!, so that it can be watched and signalled; one that
  # hangs is killed after 20 s.
  if [[ $state == 'stdin closed' ]]; then
    "$tool" "${argv[@]}" <&- >"$scratch/out" 2>"$scratch/err" &
  else
    "${starter[@]}" "$tool" "${argv[@]}" >"$scratch/out" 2>"$scratch/err" &
  fi
  pid=$!
  { sleep 20 && kill -KILL "$pid"; } 2>/dev/null &
  local watchdog=$!
  if [[ $state == stopped ]]; then
    sleep 0.1
    kill -STOP "$pid"
    sleep 1
    kill -CONT "$pid"
  fi
  if [[ $how == writes* || $state == sent ]]; then
    for _ in $(seq 3000); do waits "$pid" && { waited=yes; break; }; pause; done
    [[ $waited ]] || problems+=("the run never waited for the lock")
    [[ $state != sent ]] || kill -ALRM "$pid"
    if [[ $how == writes* ]]; then
      printf '%s\n' "${how#writes }" >"$level_path"
      let_go
    fi
  fi
  wait "$pid" 2>/dev/null
  got=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  children_cpu
  # A wait for the lock sleeps: a second of it costs next to no CPU.
  [[ $how != holds && $how != reads ]] || ((cpu_ms - cpu_before < 100)) ||
    problems+=("the wait cost $((cpu_ms - cpu_before)) ms of CPU")
  let_go
  exec 8<&-
  judge "$got" "$scratch/out" "$scratch/err" "$status" "$out" "$err"
  local level
  [[ $after == empty ]] && after=
  if [[ ! -p $level_path ]]; then
    level=$(cat "$level_path")
    [[ $level == "$after" ]] || problems+=("level '$level', expected '$after'")
  fi
  ((took >= least && took < most)) || problems+=("took $took ms, expected $least to $most")
  verdict "$name ($took ms, CPU $((cpu_ms - cpu_before)) ms)" "${problems[@]}"
}

# The least times show the wait was had; the most leave a loaded machine
# room past the bound, and where two waits could be added, less than both.
# name | level file | holder | caller | arguments | status | stdout | stderr | level after | least ms | most ms
rows press <<TABLE
a raise sees the level set meanwhile                   | 400   | writes 7 | -       | -i 1 | 0 | | | 8 | 0 | 1000
a raise sees the level set to 0 meanwhile              | 400   | writes 0 | -       | -i 1 | 0 | | | 1 | 0 | 1000
a lowering sees it, stdin closed (the lock is on fd 0) | 400   | writes 7 | stdin closed | -d 1 | 0 | | | 6 | 0 | 1000
a file found empty is read once its writer is done     | empty | writes 7 | -       | -v   | 0 | $(report -1 -1 -1 900 7) | | 7 | 0 | 1000
a holder that never lets go: the press gives up        | 400   | holds    | -       | -i 1 | 1 | | $busy | 400 | 1000 | 2500
and leaves no process behind waiting for the lock      | 400   | holds    | reaper  | -i 1 | 1 | | $busy | 400 | 1000 | 2500
a reader that never lets go: the same                  | 400   | reads    | -       | -d 1 -v | 1 | | $busy | 400 | 1000 | 2500
empty and held: one bound for both waits               | empty | holds    | -       | -i 1 | 1 | | | empty | 1000 | 1900
continued past its deadline: gives up at once          | empty | holds    | stopped | -i 1 | 1 | | | empty | 1000 | 1800
SIGALRM blocked changes no wait                        | 400   | holds    | blocked | -i 1 | 1 | | $busy | 400 | 1000 | 2500
SIGALRM ignored changes no wait                        | 400   | holds    | ignored | -i 1 | 1 | | $busy | 400 | 1000 | 2500
SIGALRM sent while it waits ends the run, not the wait | 400   | holds    | sent    | -i 1 | 142 | | | 400 | 0 | 1000
the caller's timer still ends the run                  | 400   | holds    | timer 3 | -i 1 | 142 | | | 400 | 250 | 1000
a FIFO with no writer at the brightness path           | fifo  | -        | -       | -i 1 | 1 | | | - | 0 | 1000
a FIFO whose writer never writes, brightness path      | silent fifo | -  | -       | -i 1 | 1 | | | - | 1000 | 2500
a FIFO with no writer at the maximum path              | max fifo | -     | -       | -i 1 | 1 | | | 400 | 0 | 1000
a FIFO whose writer never writes, maximum path         | max silent fifo | - | -    | -i 1 | 1 | | | 400 | 1000 | 2500
the caller's timer slack stretches no wait for the lock | 400  | holds    | slack   | -i 1 | 1 | | $busy | 400 | 1000 | 2500
nor one for a FIFO's silent writer                     | silent fifo | -  | slack   | -i 1 | 1 | | | - | 1000 | 2500
nor one for a file found empty                         | empty | holds    | slack   | -i 1 | 1 | | | empty | 1000 | 2500
TABLE

# A refused press that cannot write its message (stderr a full pipe) must
# have let go of the lock: the next press goes through at once.
blocked_message() {
  local problems=() stuck start took
  seed_file 400
  mkfifo "$scratch/full"
  exec 7<>"$scratch/full"
  head -c 65536 /dev/zero >&7
  "${as_outsider[@]}" "$tool" -i 5 2>&7 >/dev/null &
  stuck=$!
  for _ in $(seq 1000); do [[ $(cat "/proc/$stuck/wchan" 2>/dev/null) == *pipe_write* ]] && break; sleep 0.001; done
  start=${EPOCHREALTIME/./}
  timeout 20 "$tool" -i 1 >"$scratch/out" 2>"$scratch/err"
  judge $? "$scratch/out" "$scratch/err" 0 "" ""
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  [[ $(cat "/proc/$stuck/wchan" 2>/dev/null) == *pipe_write* ]] || problems+=("the refused press was not held by its stderr")
  ((took < 500)) || problems+=("the next press took $took ms")
  [[ $(cat "$level_path") == 401 ]] || problems+=("level $(cat "$level_path"), expected 401")
  kill "$stuck" 2>/dev/null
  wait "$stuck"
  exec 7<&-
  verdict "a press whose message cannot be written holds up no other ($took ms)" "${problems[@]}"
}
why=$("${as_outsider[@]}" true 2>&1) || skip "cannot drop to an unprivileged user in this namespace ($why)"
blocked_message

# A file found empty that is whole again when its lock is had: the run lets
# go of that lock at once, so that help printed into a full pipe holds up no
# press.  strace keeps the first read, which found the file empty, in its
# call while the level comes back.
help_after_empty() {
  local problems=() tracer stuck='' start took
  seed_file empty
  mkfifo "$scratch/full-help"
  exec 7<>"$scratch/full-help"
  head -c 65536 /dev/zero >&7
  strace -o "$scratch/help-trace" -P "$level_path" -e trace=pread64 \
    -e inject=pread64:delay_exit=500000:when=1 "$tool" --help >&7 2>"$scratch/help-err" &
  tracer=$!
  for _ in $(seq 2000); do [[ -f $scratch/help-trace && $(<"$scratch/help-trace") == *'= 0 (DELAYED)'* ]] && break; sleep 0.001; done
  printf '400\n' >"$level_path"
  for _ in $(seq 3000); do
    stuck=$(pgrep -P "$tracer")
    [[ -n $stuck && $(cat "/proc/$stuck/wchan" 2>/dev/null) == *pipe_write* ]] && break
    sleep 0.001
  done
  [[ $(<"$scratch/help-trace") == *'"400\n"'* ]] || problems+=("the help run never read the level back: $(<"$scratch/help-trace")")
  [[ $(cat "/proc/$stuck/wchan" 2>/dev/null) == *pipe_write* ]] || problems+=("the help run was not held by its stdout")
  start=${EPOCHREALTIME/./}
  timeout 20 "$tool" -i 1 >"$scratch/out" 2>"$scratch/err"
  judge $? "$scratch/out" "$scratch/err" 0 "" ""
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  ((took < 500)) || problems+=("the next press took $took ms")
  [[ $(cat "$level_path") == 401 ]] || problems+=("level $(cat "$level_path"), expected 401")
  kill "$tracer" "$stuck" 2>/dev/null
  wait "$tracer"
  exec 7<&-
  verdict "help after a file found empty holds up no other press ($took ms)" "${problems[@]}"
}
help_after_empty

run_lock=/run/lumadjust.lock

# A press under the package's lock whose output cannot be written has let
# go of that lock too: after its change, its report into a full pipe; after
# giving up, its message, while the wait it gave up on ends behind it.
blocked_own_lock() { # made|gave-up
  local problems=() stuck start took
  seed_file 400
  install -m 0640 /dev/null "$run_lock"
  mkfifo "$scratch/full-own"
  exec 7<>"$scratch/full-own"
  head -c 65536 /dev/zero >&7
  if [[ $1 == made ]]; then
    "$tool" -i 5 -v >&7 2>/dev/null &
  else
    hold exclusive "$run_lock"
    "$tool" -i 5 2>&7 >/dev/null &
  fi
  stuck=$!
  for _ in $(seq 3000); do [[ $(cat "/proc/$stuck/wchan" 2>/dev/null) == *pipe_write* ]] && break; sleep 0.001; done
  [[ $1 == made ]] || let_go
  start=${EPOCHREALTIME/./}
  timeout 20 "$tool" -i 1 >"$scratch/out" 2>"$scratch/err"
  judge $? "$scratch/out" "$scratch/err" 0 "" ""
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  [[ $(cat "/proc/$stuck/wchan" 2>/dev/null) == *pipe_write* ]] || problems+=("the first press was not held by its output")
  ((took < 500)) || problems+=("the next press took $took ms")
  local expected=401
  [[ $1 == made ]] && expected=406
  [[ $(cat "$level_path") == "$expected" ]] || problems+=("level $(cat "$level_path"), expected $expected")
  kill "$stuck" 2>/dev/null
  wait "$stuck"
  exec 7<&-
  rm -f "$run_lock" "$scratch/full-own"
  verdict "under the package's lock, a press $1 whose output cannot be written holds up no other ($took ms)" "${problems[@]}"
}
blocked_own_lock made
blocked_own_lock gave-up

# The press's own lock: the package's file under /run (RUN) and the file in
# the runtime directory (RUNTIME, as XDG_RUNTIME_DIR names it), and who holds
# what meanwhile: a stranger (user nobody, who may read the brightness file)
# holding its lock, or root holding the press's own lock.  Where the press has
# a lock of its own, a stranger costs it no more than the short try of the
# brightness file's lock; where it has none, the brightness file is the lock
# and the stranger keeps the press from being made.  A directory or file that
# is no safe place is neither followed, nor created in, nor changed: a file of
# root's, which links point at, keeps its bytes and its time.
runtime=/run/rt
precious=/sys/class/.under-test/precious
own_lock() { # NAME RUN RUNTIME HOLDER STATUS STDERR AFTER LEAST MOST
  local name=$1 run=$2 where=$3 how=$4 status=$5 err=$6 after=$7 least=$8 most=$9
  local got start took problems=() variable=(env -u XDG_RUNTIME_DIR) before
  seed_file 400
  rm -rf "$run_lock" "$runtime"
  printf 'keep\n' >"$precious"
  chmod 0600 "$precious"
  touch -d @1000000000 "$precious"
  case $run in
    -) ;;
    root*) install -m "${run#root }" /dev/null "$run_lock" ;;
    nobody) install -m 0600 -o "$unprivileged_id" /dev/null "$run_lock" ;;
    link) ln -s "$precious" "$run_lock" ;;
  esac
  case $where in
    -) ;;
    *) mkdir -m 0700 "$runtime"
       variable=(env "XDG_RUNTIME_DIR=$runtime") ;;&
    relative) variable=(env "XDG_RUNTIME_DIR=${runtime#/}") ;;
    missing) rmdir "$runtime" ;;
    world-writable) chmod 0777 "$runtime" ;;
    "another's") chown "$unprivileged_id" "$runtime" ;;
    'own, a link') ln -s "$precious" "$runtime/lumadjust.lock" ;;
    'world-writable, a link') chmod 0777 "$runtime" && ln -s "$precious" "$runtime/lumadjust.lock" ;;
    'own, a FIFO') mkfifo "$runtime/lumadjust.lock" ;;
    "own, another's file") install -m 0600 -o "$unprivileged_id" /dev/null "$runtime/lumadjust.lock" ;;
  esac
  before=$(ls -la "$runtime" 2>/dev/null)
  case $how in
    -) ;;
    'stranger locks') hold exclusive "$level_path" stranger ;;
    'stranger reads') hold shared "$level_path" stranger ;;
    'root holds run') hold exclusive "$run_lock" ;;
    'root holds runtime') touch "$runtime/lumadjust.lock" && chmod 0600 "$runtime/lumadjust.lock" &&
      hold exclusive "$runtime/lumadjust.lock" ;;
  esac
  start=${EPOCHREALTIME/./}
  (cd / && timeout 20 "${variable[@]}" "$tool" -i 1 >"$scratch/out" 2>"$scratch/err")
  got=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  let_go
  judge "$got" "$scratch/out" "$scratch/err" "$status" "" "$err"
  [[ $(cat "$level_path") == "$after" ]] || problems+=("level $(cat "$level_path"), expected $after")
  ((took >= least && took < most)) || problems+=("took $took ms, expected $least to $most")
  [[ $(cat "$precious") == keep && $(stat -c %Y "$precious") == 1000000000 ]] ||
    problems+=("root's file changed: $(cat "$precious"), time $(stat -c %Y "$precious")")
  if [[ $where == own || $where == "own, root holds" ]]; then
    [[ -f $runtime/lumadjust.lock && ! -L $runtime/lumadjust.lock &&
      $(stat -c %a:%u "$runtime/lumadjust.lock") == 600:0 ]] ||
      problems+=("no lock file of root's, mode 600, in the runtime directory: $(ls -la "$runtime")")
  elif [[ $where != - ]]; then
    [[ $(ls -la "$runtime") == "$before" ]] || problems+=("the runtime directory changed: $(ls -la "$runtime")")
  fi
  verdict "$name ($took ms)" "${problems[@]}"
}
# The least times show that the brightness file's lock was tried; the most
# leave a loaded machine room.
# name | run lock | runtime directory | holder | status | stderr | level after | least ms | most ms
rows own_lock <<TABLE
the run lock: a stranger's lock costs the short try    | root 0640 | - | stranger locks | 0 | | 401 | 45 | 500
the run lock: so does a stranger's shared lock         | root 0640 | - | stranger reads | 0 | | 401 | 45 | 500
the run lock is the press's lock                       | root 0640 | - | root holds run | 1 | $busy | 400 | 1000 | 2500
the run lock untaken: no wait for the brightness file  | root 0600 | - | -              | 0 | | 401 | 0 | 500
a run lock others may open is no lock                  | root 0644 | - | stranger locks | 1 | $busy | 400 | 1000 | 2500
a run lock of another user's is no lock                | nobody    | - | stranger locks | 1 | $busy | 400 | 1000 | 2500
a link as the run lock is not followed                 | link      | - | stranger locks | 1 | $busy | 400 | 1000 | 2500
the runtime directory: a stranger's lock costs the try | - | own            | stranger locks     | 0 | | 401 | 45 | 500
the runtime directory's lock is the press's lock       | - | own            | root holds runtime | 1 | $busy | 400 | 1000 | 2500
the run lock comes before the runtime directory        | root 0640 | own | root holds runtime | 0 | | 401 | 0 | 500
a relative runtime directory is not used               | - | relative       | stranger locks | 1 | $busy | 400 | 1000 | 2500
a runtime directory that is not there is not used      | - | missing        | stranger locks | 1 | $busy | 400 | 1000 | 2500
a world-writable runtime directory is not used         | - | world-writable | stranger locks | 1 | $busy | 400 | 1000 | 2500
another's runtime directory is not used                | - | another's      | stranger locks | 1 | $busy | 400 | 1000 | 2500
a link in a world-writable one is neither followed nor changed | - | world-writable, a link | stranger locks | 1 | $busy | 400 | 1000 | 2500
a link in the own directory is not followed            | - | own, a link    | stranger locks | 1 | $busy | 400 | 1000 | 2500
a FIFO as the lock file is not waited for              | - | own, a FIFO    | stranger locks | 1 | $busy | 400 | 1000 | 2500
another's file as the lock file is no lock             | - | own, another's file | stranger locks | 1 | $busy | 400 | 1000 | 2500
neither: the brightness file is the lock               | - | -              | stranger locks | 1 | $busy | 400 | 1000 | 2500
TABLE
rm -f "$run_lock"

for round in 1 2 3; do
  at_once "round $round: 40 raises at once" 400 1 40 - -i 1
  at_once "round $round: 40 lowerings at once" 400 -1 40 - -d 1
done
at_once "200 raises at once" 100 1 200 - -i 1

# Key repeat faster than the presses are made: 120 presses 15 ms apart, each
# holding the lock 22 ms (strace delays its write), so that the last waits
# some 850 ms in arrival order, within the bound.  In a first-come queue no
# press gives up while a later one is made: each dropped press's message
# comes before the write of any press started after it.  At most one may
# give up, where starting late has made its wait too long.
queue() {
  local runs=120 i pids=() made=0 dropped=0 overtaken=0 problems=() at=() status=()
  printf '%s\n' 900 >"$max_path"
  printf '%s\n' 100 >"$level_path"
  rm -f "$scratch"/queue.*
  for ((i = 0; i < runs; i++)); do
    # LeakSanitizer cannot work under ptrace, in a sanitized build.
    # strace's own warnings (a loaded machine brings some) go to a file of
    # their own, not into the press's stderr that is judged.
    (ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq -f --seccomp-bpf -e trace=write -e inject=write:delay_exit=22000 -ttt -o "$scratch/queue.$i" \
      bash -c 'exec 2>"$0" && exec "$@"' "$scratch/queue.err.$i" "$tool" -i 1 >/dev/null 2>>"$scratch/strace.err"
      echo $? >"$scratch/queue.status.$i") &
    pids+=($!)
    read -r -t 0.015 -u "$tick" _
  done
  wait "${pids[@]}"
  for ((i = 0; i < runs; i++)); do
    status[i]=$(cat "$scratch/queue.status.$i")
    # The first write: the level's for a press made, the message's for one
    # that gave up.
    at[i]=$(awk '{ for (k = 1; k <= NF; k++) if ($k ~ /^[0-9]+[.][0-9]+$/) { sub(/[.]/, "", $k); print $k; exit } }' \
      "$scratch/queue.$i")
    case ${status[i]} in
      0) made=$((made + 1)) ;;
      1) dropped=$((dropped + 1))
         cmp -s "$scratch/queue.err.$i" <(printf '%b' "$busy") ||
           problems+=("press $i: $(head -c 200 "$scratch/queue.err.$i")") ;;
      *) problems+=("press $i exited ${status[i]}: $(head -c 200 "$scratch/queue.err.$i")") ;;
    esac
  done
  for ((i = 0; i < runs; i++)); do
    [[ ${status[i]} == 1 ]] || continue
    for ((j = i + 1; j < runs; j++)); do
      [[ ${status[j]} == 0 ]] && ((10#${at[j]} < 10#${at[i]})) && overtaken=$((overtaken + 1))
    done
  done
  ((overtaken == 0)) || problems+=("$overtaken presses were made while an earlier one waited and then gave up")
  ((dropped <= 1)) || problems+=("$dropped gave up, expected at most 1")
  [[ $(cat "$level_path") == $((100 + made)) ]] || problems+=("level $(cat "$level_path"), expected 100 + $made")
  verdict "120 presses 15 ms apart, 22 ms each: $made made, $dropped gave up" "${problems[@]}"
}
queue
# A reader of the file holds the lock for ever: every press gives up within
# the bound, and none writes.
hold shared
at_once "200 raises at once, the lock held by a reader" 100 1 200 4000 -i 1
let_go
summary
