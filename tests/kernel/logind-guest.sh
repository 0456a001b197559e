#!/bin/bash
# The cases that run inside the systemd guest of tests/kernel/logind.sh, as
# root from a unit of its own once the system is up: the user owner is
# logged in on tty1 (in the foreground on seat0) and on tty2 (in the
# background), the panel is lumadjust_panel.ko with no udev rule, so that
# its brightness file is root's alone.  A command is run in a session the
# way logind tells sessions apart: in the session's scope (its cgroup),
# under the user's own ids.  Each case is judged by the level the driver
# reads, its count of updates, and the SetBrightness calls that crossed the
# system bus, seen by dbus-monitor.
set -uo pipefail
source ./init.sh
source ./environment 2>/dev/null
tool=$(cat ./tool)
params=/sys/module/lumadjust_panel/parameters
scratch=$(mktemp -d)
runs=40

updates() { cat "$params/updates"; }

# The sessions that autologin opened, each ready once its leader, the
# login process, stands in its scope: logind lists a session before that.
session_on() { # TTY: owner's session there
  loginctl list-sessions --no-legend | awk -v tty="$1" '$3 == "owner" && $5 == tty { print $1 }'
}
scope_of() { # SESSION: the cgroup of its leader
  local leader
  leader=$(loginctl show-session "$1" -p Leader --value 2>/dev/null) &&
    echo "/sys/fs/cgroup$(sed -n 's/^0:://p' "/proc/$leader/cgroup" 2>/dev/null)"
}
ready() { # TTY
  local session
  session=$(session_on "$1") && [[ -n $session && $(scope_of "$session") == */session-$session.scope ]]
}
for _ in $(seq 600); do
  ready tty1 && ready tty2 && break
  sleep 0.1
done
declare -A scope
problems=()
for tty in tty1 tty2; do
  session=$(session_on $tty)
  [[ -n $session ]] || { problems+=("owner has no session on $tty: $(loginctl list-sessions --no-legend)"); continue; }
  scope[$tty]=$(scope_of "$session")
  [[ ${scope[$tty]} == */session-$session.scope ]] || problems+=("session $session's leader is in ${scope[$tty]}")
  props=$(loginctl show-session "$session" -p Seat -p Active --value | paste -sd ' ')
  expected="seat0 yes"
  [[ $tty == tty1 ]] || expected="seat0 no"
  [[ $props == "$expected" ]] || problems+=("session $session on $tty: seat and active are $props, expected $expected")
done
verdict "owner's sessions: tty1 in the foreground on seat0, tty2 in the background" "${problems[@]}"
[[ ${#problems[@]} -eq 0 ]] || { summary; exit; }

# WHO COMMAND...: COMMAND as owner in the session on tty1 or tty2, as
# another user in that session (as su leaves one), as owner in a system
# service without a session or in one with a seatless session, as member
# of video, or as root.
run_as() {
  local who=$1
  shift
  case $who in
    owner@tty[12] | other@tty1)
      (echo "$BASHPID" >"${scope[${who#*@}]}/cgroup.procs" &&
        exec setpriv --reuid="${who%@*}" --regid="${who%@*}" --init-groups "$@") ;;
    owner@service) systemd-run --quiet --wait --pipe --uid=owner "$@" ;;
    owner@seatless) systemd-run --quiet --wait --pipe --uid=owner -p PAMName=login "$@" ;;
    member) setpriv --reuid=member --regid=member --init-groups "$@" ;;
    root) "$@" ;;
    *) echo "run_as: who is $who?" >&2; return 2 ;;
  esac
}

# Every SetBrightness call on the system bus, and the marks that tell when
# the monitor has seen all that came before them: the bus hands a monitor
# its messages in the order it routes them.
dbus-monitor --system "type='method_call',member='SetBrightness'" "type='method_call',member='GetId'" \
  >"$scratch/monitor" 2>&1 &
monitor=$!
marks=0
bus_mark() { # true once the monitor has seen a GetId sent now
  local _
  marks=$((marks + 1))
  busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetId >/dev/null || return 1
  for _ in $(seq 200); do
    [[ $(grep -c 'member=GetId' "$scratch/monitor") -ge $marks ]] && return 0
    sleep 0.05
  done
  return 1
}
calls() { grep -c 'member=SetBrightness' "$scratch/monitor"; }
# The monitor may start after the first marks: they are sent until one is seen.
for _ in $(seq 50); do
  marks=$(grep -c 'member=GetId' "$scratch/monitor")
  bus_mark && break
done
problems=()
[[ $(grep -c 'member=GetId' "$scratch/monitor") -ge 1 ]] || problems+=("dbus-monitor sees nothing: $(head -3 "$scratch/monitor")")
verdict "dbus-monitor watches the system bus" "${problems[@]}"

problems=()
insmod ./lumadjust_panel.ko max=900 level=400 || problems+=("insmod failed")
# A loaded machine may take long; a settle that gives up is a failure.
why=$(udevadm settle --timeout=300 2>&1) || problems+=("udevadm settle: $why")
[[ $(stat -c %U:%G:%A "$level_path") == root:root:-rw-r--r-- ]] ||
  problems+=("brightness is $(stat -c %U:%G:%A "$level_path")")
verdict "without the rule the brightness file is root's alone" "${problems[@]}"

# One run of the tool from level 400, the driver refusing each update with
# REFUSE (an errno, or 0), as WHO.  AFTER is what brightness reads then,
# WRITES the updates that reached the driver, CALLS the SetBrightness calls
# on the bus; took_ms is how long the run took.
run_case() { # NAME WHO ARGS REFUSE STATUS STDOUT STDERR AFTER WRITES CALLS
  local name=$1 who=$2 args=$3 refuse=$4 status=$5 out=$6 err=$7 after=$8 writes=$9 bus=${10}
  local -a argv problems=()
  local before called got start
  eval "argv=($args)"
  [[ $(cat "$level_path") == 400 ]] || echo 400 >"$level_path"
  before=$(updates) called=$(calls)
  echo "$refuse" >"$params/refuse"
  start=$(date +%s%N)
  run_as "$who" "$tool" "${argv[@]}" >"$scratch/out" 2>"$scratch/err"
  got=$?
  took_ms=$((($(date +%s%N) - start) / 1000000))
  echo 0 >"$params/refuse"
  bus_mark || problems+=("dbus-monitor never saw the mark")
  [[ $got == "$status" ]] || problems+=("exit status $got, expected $status")
  matches "$scratch/out" "$out" || problems+=("stdout: $(od -c "$scratch/out" | head -5)")
  matches "$scratch/err" "$err" || problems+=("stderr: $(od -c "$scratch/err" | head -5)")
  got=$(cat "$level_path")
  [[ $got == "$after" ]] || problems+=("brightness reads $got, expected $after")
  got=$(($(updates) - before))
  [[ $got == "$writes" ]] || problems+=("$got updates reached the driver, expected $writes")
  got=$(($(calls) - called))
  [[ $got == "$bus" ]] || problems+=("$got SetBrightness calls on the bus, expected $bus")
  [[ ${#problems[@]} -eq 0 ]] || problems=("ran: lumadjust $args as $who" "${problems[@]}")
  verdict "$name" "${problems[@]}"
}

# Each caller as logind sees it, asked directly with busctl: the cases
# below stand where they say.
answer() { # NAME WHO ANSWER: busctl's error for WHO, "~GLOB" or empty for none
  run_as "$2" busctl call org.freedesktop.login1 /org/freedesktop/login1/session/auto \
    org.freedesktop.login1.Session SetBrightness ssu backlight intel_backlight 400 >"$scratch/out" 2>"$scratch/err"
  if matches "$scratch/err" "$3"; then verdict "$1"; else verdict "$1" "busctl: $(cat "$scratch/err")"; fi
}
# name | who | logind's answer
rows answer <<'TABLE'
logind grants the owner of the session in front | owner@tty1 |
logind refuses the owner's session behind      | owner@tty2 | ~*Session is not in foreground*
logind finds no session for a service          | owner@service | ~*Unknown object*
logind refuses a session without a seat        | owner@seatless | ~*no seat*
logind refuses another user in the session     | other@tty1 | ~*Access denied*
TABLE

echo "kernel $(uname -r), $(systemctl --version | head -1), $(nproc) CPUs"
# Each of logind's answers: only the owner of the session in the foreground
# on the panel's seat is granted the write; a refused grant is a refused
# write, as it was before logind was asked.
# name | who | arguments | refuse | status | stdout | stderr | brightness after | updates | calls
rows run_case <<TABLE
the owner of the session in the foreground raises the level | owner@tty1 | -i 10 | 0 | 0 | | | 410 | 1 | 1
the owner of the session in the foreground, verbose | owner@tty1 | -s 700 -v | 0 | 0 | $(report -1 -1 700 900 700) | | 700 | 1 | 1
the owner's session in the background is refused | owner@tty2 | -i 10 | 0 | 1 | $refused | $no_level | 400 | 0 | 1
a service of the owner, with no session, is refused | owner@service | -i 10 | 0 | 1 | $refused | $no_level | 400 | 0 | 1
a service of the owner reads, asking no one | owner@service | -v | 0 | 0 | $(report -1 -1 -1 900 400) | | 400 | 0 | 0
a session of the owner without a seat is refused | owner@seatless | -d 10 -v | 0 | 1 | $refused$(report -1 10 -1 900 390) | $no_level | 400 | 0 | 1
another user in the owner's session is refused | other@tty1 | -i 10 | 0 | 1 | $refused | $no_level | 400 | 0 | 1
the driver refuses what logind writes (EIO) | owner@tty1 | -i 10 | 5 | 1 | $refused | $no_level | 410 | 1 | 1
TABLE

# A refusal that is not for permission is the file's own answer: a
# read-only mount over the brightness file, logind never asked.
echo 400 >"$level_path" && mount --bind "$level_path" "$level_path" && mount -o remount,bind,ro "$level_path"
rows run_case <<TABLE
a read-only brightness file: no logind call | owner@tty1 | -i 10 | 0 | 1 | $refused | $no_level | 400 | 0 | 0
TABLE
umount "$level_path"

# Key repeat through logind: $runs runs of -i 1 from level 0, started
# SPACING seconds apart (0: all at once, each waiting for its line on one
# pipe so that all have started before any runs).
burst() { # WHO SPACING [ARG...]: statuses in $scratch/status, level, writes, called, slowest_ms
  local who=$1 spacing=$2 i before called_before pids=() args=("${@:3}")
  [[ ${#args[@]} -gt 0 ]] || args=(-i 1)
  echo 0 >"$level_path"
  before=$(updates) called_before=$(calls)
  rm -f "$scratch/gate" "$scratch"/took.* && mkfifo "$scratch/gate"
  exec 3<>"$scratch/gate"
  for ((i = 0; i < runs; i++)); do
    (read -r _ <&3; exec 3<&-; start=$(date +%s%N); run_as "$who" "$tool" "${args[@]}" >/dev/null 2>&1
      echo $? >"$scratch/status.$i"; echo $((($(date +%s%N) - start) / 1000000)) >"$scratch/took.$i") &
    pids+=($!)
    if [[ $spacing != 0 ]]; then echo >&3; sleep "$spacing"; fi
  done
  [[ $spacing != 0 ]] || printf '\n%.0s' $(seq "$runs") >&3
  wait "${pids[@]}"
  exec 3<&-
  cat "$scratch"/status.* >"$scratch/status"
  slowest_ms=$(sort -n "$scratch"/took.* | tail -1)
  rm -f "$scratch"/status.* "$scratch"/took.*
  bus_mark
  level=$(cat "$level_path")
  writes=$(($(updates) - before))
  called=$(($(calls) - called_before))
  ran=$(grep -cx 0 "$scratch/status")
}
# No run waits longer than the lock's 1 s and logind's 2 s.  What 40 runs
# at once cost a guest without any wait is measured first, with runs that
# only read: the slowest of those, the waits, and a second for logind and
# the bus taking their share of the two CPUs.
burst owner@tty1 0 -v
slowest_allowed_ms=$((slowest_ms + 3000 + 1000))
echo "figure: the slowest of $runs runs of lumadjust -v at once took $slowest_ms ms"

# As a held key repeats (30 Hz): each press waits its turn, none is lost.
burst owner@tty1 0.033
problems=()
[[ $ran == "$runs" ]] || problems+=("$ran of $runs runs exited 0: $(sort "$scratch/status" | uniq -c | paste -sd ' ')")
[[ $called == "$runs" ]] || problems+=("$called SetBrightness calls, expected $runs")
[[ $level == "$runs" ]] || problems+=("level $level, expected $runs: $((runs - level)) changes lost")
((slowest_ms < slowest_allowed_ms)) || problems+=("the slowest run took $slowest_ms ms")
verdict "key repeat through logind at 30 Hz: $((runs - level)) of $runs changes lost, the slowest run $slowest_ms ms" \
  "${problems[@]}"

# All at once: more than logind can answer within the lock's wait, so some
# go on unlocked and are lost, as before the lock; none waits too long.
burst owner@tty1 0
problems=()
# Each run asks once.  On a loaded guest some may meet the 2 s timeout and
# say so (status 1): the timeout works, and no key press waits longer.
[[ $ran -ge 1 ]] || problems+=("no run exited 0")
[[ -z $(grep -vx '[01]' "$scratch/status") ]] || problems+=("statuses other than 0 and 1: $(sort "$scratch/status" | uniq -c)")
[[ $called == "$runs" ]] || problems+=("$called SetBrightness calls, expected $runs")
((writes >= 1 && writes <= runs)) || problems+=("$writes updates reached the driver, expected 1 to $runs")
((level >= 1 && level <= runs)) || problems+=("level $level, expected 1 to $runs")
((slowest_ms < slowest_allowed_ms)) || problems+=("the slowest run took $slowest_ms ms")
verdict "key repeat through logind, $runs at once: $((runs - level)) of $runs changes lost, $writes updates, $ran of $runs exited 0, the slowest run $slowest_ms ms, at most $slowest_allowed_ms allowed" \
  "${problems[@]}"

# The wall time of one change, through logind and, below, written directly.
wall_ms() { # WHO: the mean of 10 runs of -i 1, in ms
  local i start
  start=$(date +%s%N)
  for ((i = 0; i < 10; i++)); do run_as "$1" "$tool" -i 1 >/dev/null 2>&1; done
  echo $((($(date +%s%N) - start) / 10000000))
}
through_logind=$(wall_ms owner@tty1)

# A member of video with the rule installed: the direct write, as before,
# and logind never asked, not even when the driver refuses the level.
cp ./*.rules /etc/udev/rules.d/ && udevadm control --reload &&
  udevadm trigger --settle --subsystem-match=backlight --action=add
problems=()
[[ $(stat -c %G:%A "$level_path") == video:-rw-rw-r-- ]] || problems+=("brightness is $(stat -c %G:%A "$level_path")")
verdict "with the rule the brightness file is video's to write" "${problems[@]}"
rows run_case <<TABLE
a member of video writes directly: no logind call | member | -i 10 | 0 | 0 | | | 410 | 1 | 0
the driver refuses a member's write (EIO): no logind call | member | -i 10 | 5 | 1 | $refused | | 410 | 1 | 0
TABLE
direct=$(wall_ms member)
echo "figure: wall time of one change in this guest, through logind $through_logind ms, written directly $direct ms"
rm /etc/udev/rules.d/*.rules && udevadm control --reload &&
  udevadm trigger --settle --subsystem-match=backlight --action=add

# logind hung (stopped by a signal): the call gives up after its timeout,
# long before sd-bus's own 25 s.  Stopped and masked: no wait at all.
stalled="| owner@tty1 | -i 10 | 0 | 1 | $refused | $no_level | 400 | 0 | 1"
logind=$(systemctl show -p MainPID --value systemd-logind)
kill -STOP "$logind"
rows run_case <<<"logind hung $stalled"
kill -CONT "$logind"
problems=()
((took_ms >= 2000 && took_ms < 4000)) || problems+=("took $took_ms ms, expected 2 s and a little")
verdict "logind hung: the call gave up after $took_ms ms" "${problems[@]}"

# logind stopped, and continued AFTER seconds once the call has reached the
# bus: an answer 1.2 s after the call is in time, one 2.2 s after it is not
# (the 2 s ran from before the call was sent).
late_answer() { # NAME AFTER STATUS STDOUT STDERR LEVEL WRITES
  local problems=() before called got pid
  echo 400 >"$level_path"
  before=$(updates) called=$(calls)
  kill -STOP "$logind"
  run_as owner@tty1 "$tool" -i 10 >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  for _ in $(seq 400); do
    [[ $(calls) -gt $called ]] && break
    sleep 0.005
  done
  sleep "$2"
  kill -CONT "$logind"
  wait "$pid"
  got=$?
  bus_mark || problems+=("dbus-monitor never saw the mark")
  [[ $got == "$3" ]] || problems+=("exit status $got, expected $3")
  matches "$scratch/out" "$4" || problems+=("stdout: $(od -c "$scratch/out" | head -5)")
  matches "$scratch/err" "$5" || problems+=("stderr: $(od -c "$scratch/err" | head -5)")
  got=$(cat "$level_path")
  [[ $got == "$6" ]] || problems+=("brightness reads $got, expected $6")
  got=$(($(updates) - before))
  [[ $got == "$7" ]] || problems+=("$got updates reached the driver, expected $7")
  got=$(($(calls) - called))
  [[ $got == 1 ]] || problems+=("$got SetBrightness calls on the bus, expected 1")
  verdict "$1" "${problems[@]}"
}
# name | continued after (s) | status | stdout | stderr | brightness after | updates
rows late_answer <<TABLE
logind answering 1.2 s after the call: the change is made | 1.2 | 0 | | | 410 | 1
logind answering 2.2 s after the call: refused | 2.2 | 1 | $refused | $no_level | 400 | 0
TABLE

# The bus itself stopped: sd-bus would wait 90 s for its authentication;
# the same 2 s bound the whole call, connection included.
bus=$(systemctl show -p MainPID --value dbus)
echo 400 >"$level_path"
before=$(updates)
start=$(date +%s%N)
kill -STOP "$bus"
run_as owner@tty1 "$tool" -i 10 >"$scratch/out" 2>"$scratch/err"
got=$?
took_ms=$((($(date +%s%N) - start) / 1000000))
kill -CONT "$bus"
problems=()
[[ $got == 1 ]] || problems+=("exit status $got, expected 1")
matches "$scratch/out" "$refused" || problems+=("stdout: $(od -c "$scratch/out" | head -5)")
matches "$scratch/err" "$no_level" || problems+=("stderr: $(od -c "$scratch/err" | head -5)")
[[ $(cat "$level_path") == 400 && $(updates) == "$before" ]] || problems+=("the level changed: $(cat "$level_path")")
((took_ms >= 1900 && took_ms < 4000)) || problems+=("took $took_ms ms, expected 2 s and a little")
verdict "the system bus stopped: refused after $took_ms ms" "${problems[@]}"
bus_mark

systemctl mask --now systemd-logind >/dev/null 2>&1
rows run_case <<<"logind stopped and masked $stalled"
problems=()
((took_ms < 2000)) || problems+=("took $took_ms ms")
[[ $(systemctl is-active systemd-logind) != active ]] || problems+=("logind runs")
verdict "logind stopped and masked: refused in $took_ms ms" "${problems[@]}"

kill "$monitor"
summary
