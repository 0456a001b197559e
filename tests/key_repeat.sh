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
needs perl pkill
tool=$(reachable_copy "$1")
holder=
cleanup_() { [[ -z $holder ]] || kill "$holder" 2>/dev/null; }
scratch_dir

# The level a burst ended at must be its start plus one step for each run
# that exited 0; every other run must have said it was busy and nothing
# else.  How many were dropped is a figure: it depends on the machine.
account() { # NAME FROM STEP RUNS
  local name=$1 from=$2 step=$3 runs=$4 made dropped odd problems=()
  made=$(cat "$scratch"/run.* | grep -cx 'status 0')
  dropped=$(cat "$scratch"/run.* | grep -cx 'status 1')
  odd=$(for run in "$scratch"/run.*; do
    [[ $run == *.late ]] && { cat "$run"; continue; }
    grep -qx 'status 0' "$run" && [[ $(wc -l <"$run") == 1 ]] && continue
    grep -qx 'status 1' "$run" && cmp -s <(head -n -1 "$run") <(printf '%b' "$busy") && continue
    head -c 300 "$run"
  done | sort | uniq -c)
  [[ -z $odd ]] || problems+=("runs that neither made their change in silence nor said they were busy: $odd")
  ((made + dropped == runs)) || problems+=("$made made and $dropped dropped of $runs")
  [[ $(cat "$level_path") == $((from + step * made)) ]] ||
    problems+=("level $(cat "$level_path"), expected $from + $step x $made")
  verdict "$name ($dropped dropped)" "${problems[@]}"
}

# ARG... for RUNS runs at once from FROM, each waiting for its line on one
# pipe so that all have started before any runs.  With MOST, the last must
# have ended within MOST ms.
burst() { # NAME FROM STEP RUNS MOST ARG...
  local name=$1 from=$2 step=$3 runs=$4 most=$5 i pids=() start took
  # Written over, not made anew: a holder's lock is on this very file.
  printf '%s\n' 900 >"$max_path"
  printf '%s\n' "$from" >"$level_path"
  rm -f "$scratch/gate" "$scratch"/run.* && mkfifo "$scratch/gate"
  exec 3<>"$scratch/gate"
  for ((i = 0; i < runs; i++)); do
    (read -r _ <&3; exec 3<&-; "$tool" "${@:6}" >"$scratch/run.$i" 2>&1; echo "status $?" >>"$scratch/run.$i") &
    pids+=($!)
  done
  start=${EPOCHREALTIME/./}
  printf '\n%.0s' $(seq "$runs") >&3
  wait "${pids[@]}"
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  exec 3<&-
  [[ $most == - ]] || ((took < most)) || echo "took $took ms, expected less than $most" >"$scratch/run.late"
  account "$name, $took ms" "$from" "$step" "$runs"
}

# Holds the lock on the brightness file from another process until killed
# or, with WRITE, until the run waits, then writes WRITE and lets go.
hold() { # exclusive|shared
  local kind=-x
  [[ $1 == shared ]] && kind=-s
  rm -f "$scratch/held"
  flock "$kind" "$level_path" sh -c 'touch "$1"; exec sleep 600' sh "$scratch/held" &
  holder=$!
  for _ in $(seq 1000); do [[ -e $scratch/held ]] && return; sleep 0.01; done
  broken "flock(1) never took the lock"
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
# 0.N s, or a SIGALRM sent while the run waits; or standard input closed, so
# that the lock's descriptor is 0.
caller() { # STATE: sets starter
  case $1 in
    - | sent | 'stdin closed') starter=() ;;
    blocked) starter=(perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)); exec @ARGV or die') ;;
    ignored) starter=(perl -e '$SIG{ALRM} = "IGNORE"; exec @ARGV or die') ;;
    timer*) starter=(perl -MTime::HiRes=setitimer,ITIMER_REAL -e 'setitimer(ITIMER_REAL, shift); exec @ARGV or die'
      "0.${1#timer }") ;;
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
a reader that never lets go: the same                  | 400   | reads    | -       | -d 1 -v | 1 | | $busy | 400 | 1000 | 2500
empty and held: one bound for both waits               | empty | holds    | -       | -i 1 | 1 | | | empty | 1000 | 1900
SIGALRM blocked changes no wait                        | 400   | holds    | blocked | -i 1 | 1 | | $busy | 400 | 1000 | 2500
SIGALRM ignored changes no wait                        | 400   | holds    | ignored | -i 1 | 1 | | $busy | 400 | 1000 | 2500
SIGALRM sent while it waits ends the run, not the wait | 400   | holds    | sent    | -i 1 | 142 | | | 400 | 0 | 1000
the caller's timer still ends the run                  | 400   | holds    | timer 3 | -i 1 | 142 | | | 400 | 250 | 1000
a FIFO with no writer at the brightness path           | fifo  | -        | -       | -i 1 | 1 | | | - | 0 | 1000
a FIFO whose writer never writes, brightness path      | silent fifo | -  | -       | -i 1 | 1 | | | - | 1000 | 2500
a FIFO with no writer at the maximum path              | max fifo | -     | -       | -i 1 | 1 | | | 400 | 0 | 1000
a FIFO whose writer never writes, maximum path         | max silent fifo | - | -    | -i 1 | 1 | | | 400 | 1000 | 2500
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

for round in 1 2 3; do
  burst "round $round: 40 raises at once" 400 1 40 - -i 1
  burst "round $round: 40 lowerings at once" 400 -1 40 - -d 1
done
burst "200 raises at once" 100 1 200 - -i 1
# A reader of the file holds the lock for ever: every press gives up within
# the bound, and none writes.
hold shared
burst "200 raises at once, the lock held by a reader" 100 1 200 4000 -i 1
let_go
summary
