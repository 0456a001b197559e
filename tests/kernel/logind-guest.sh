#!/bin/bash
# SPDX-License-Identifier: MIT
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
source ./session.sh
runs=40

sessions_ready 'session-%s.scope' || { summary; exit; }

# A service of owner's without a session, or with a seatless one.
caller owner@service systemd-run --quiet --wait --pipe --uid=owner
caller owner@seatless systemd-run --quiet --wait --pipe --uid=owner -p PAMName=login

monitor_start

problems=()
insmod ./lumadjust_panel.ko max=900 level=400 || problems+=("insmod failed")
# A loaded machine may take long; a settle that gives up is a failure.
why=$(udevadm settle --timeout=300 2>&1) || problems+=("udevadm settle: $why")
[[ $(stat -c %U:%G:%A "$level_path") == root:root:-rw-r--r-- ]] ||
  problems+=("brightness is $(stat -c %U:%G:%A "$level_path")")
verdict "without the rule the brightness file is root's alone" "${problems[@]}"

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
# name | level | arguments | status | stdout | stderr | brightness after | who | refuse | updates | calls
rows run_case <<TABLE
the owner of the session in the foreground raises the level | 400 | -i 10 | 0 | | | 410 | owner@tty1 | 0 | 1 | 1
the owner of the session in the foreground, verbose | 400 | -s 700 -v | 0 | $(report -1 -1 700 900 700) | | 700 | owner@tty1 | 0 | 1 | 1
the owner's session in the background is refused | 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@tty2 | 0 | 0 | 1
a service of the owner, with no session, is refused | 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@service | 0 | 0 | 1
a service of the owner reads, asking no one | 400 | -v | 0 | $(report -1 -1 -1 900 400) | | 400 | owner@service | 0 | 0 | 0
a session of the owner without a seat is refused | 400 | -d 10 -v | 1 | $refused$(report -1 10 -1 900 390) | $no_level | 400 | owner@seatless | 0 | 0 | 1
another user in the owner's session is refused | 400 | -i 10 | 1 | $refused | $no_level | 400 | other@tty1 | 0 | 0 | 1
the driver refuses what logind writes (EIO) | 400 | -i 10 | 1 | $refused | $no_level | 410 | owner@tty1 | 5 | 1 | 1
TABLE

# A refusal that is not for permission is the file's own answer: a
# read-only mount over the brightness file, logind never asked.
echo 400 >"$level_path" && mount --bind "$level_path" "$level_path" && mount -o remount,bind,ro "$level_path"
rows run_case <<TABLE
a read-only brightness file: no logind call | 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@tty1 | 0 | 0 | 0
TABLE
umount "$level_path"

# A held key repeats at 30 Hz; here a change through logind takes some
# hundreds of ms, so that the queue outgrows the lock's 1 s and later
# presses give up.  The verdict is the accounting: the driver is given one
# step for each run that exited 0, in turn, never stepping back, whether
# the runs come 33 ms apart or all at once.  How many gave up is a figure.
# The wall time of one change, through logind and, below, written directly.
wall_ms() { # WHO: the mean of 10 runs of -i 1, in ms
  local i start
  start=$(date +%s%N)
  for ((i = 0; i < 10; i++)); do run_as "$1" "$tool" -i 1 >/dev/null 2>&1; done
  echo $((($(date +%s%N) - start) / 10000000))
}
through_logind=$(wall_ms owner@tty1)
# Key repeat through logind: $runs runs of -i 1 from level 0, 33 ms apart
# and all at once (burst in init.sh).  A press that gives up says so; one
# that met logind's 2 s bound ends as a refused write, its change not made.
# shellcheck disable=SC2034 # for init.sh's burst
presser=(run_as owner@tty1)
for spacing in 0.033 0; do
  echo 0 >"$level_path"
  called=$(calls)
  burst "$runs" "$spacing" -i 1
  bus_mark
  called=$(($(calls) - called))
  problems=()
  account 1 "$no_level$refused"
  ((called <= runs)) || problems+=("$called SetBrightness calls from $runs runs")
  verdict "key repeat through logind, $spacing s apart: $made of $runs made in turn, $dropped gave up, the slowest run $slowest_ms ms" \
    "${problems[@]}"
done

# A member of video with the rule installed: the direct write, as before,
# and logind never asked, not even when the driver refuses the level.
cp ./*.rules /etc/udev/rules.d/ && udevadm control --reload &&
  udevadm trigger --settle --subsystem-match=backlight --action=add
problems=()
[[ $(stat -c %G:%A "$level_path") == video:-rw-rw-r-- ]] || problems+=("brightness is $(stat -c %G:%A "$level_path")")
verdict "with the rule the brightness file is video's to write" "${problems[@]}"
rows run_case <<TABLE
a member of video writes directly: no logind call | 400 | -i 10 | 0 | | | 410 | member | 0 | 1 | 0
the driver refuses a member's write (EIO): no logind call | 400 | -i 10 | 1 | $refused | | 410 | member | 5 | 1 | 0
TABLE
direct=$(wall_ms member)
echo "figure: wall time of one change in this guest, through logind $through_logind ms, written directly $direct ms"
rm /etc/udev/rules.d/*.rules && udevadm control --reload &&
  udevadm trigger --settle --subsystem-match=backlight --action=add

# logind hung (stopped by a signal): the call gives up after its timeout,
# long before sd-bus's own 25 s.  Stopped and masked: no wait at all.
stalled="| 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@tty1 | 0 | 0 | 1"
logind=$(systemctl show -p MainPID --value systemd-logind)
kill -STOP "$logind"
timed_case "logind hung $stalled"
kill -CONT "$logind"
if [[ $took_ms ]]; then
  problems=()
  ((took_ms >= 2000 && took_ms < 4000)) || problems+=("took $took_ms ms, expected 2 s and a little")
  verdict "logind hung: the call gave up after $took_ms ms" "${problems[@]}"
fi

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
  judge "$got" "$scratch/out" "$scratch/err" "$3" "$4" "$5"
  judge_device "$6" "$7" 1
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
judge "$got" "$scratch/out" "$scratch/err" 1 "$refused" "$no_level"
[[ $(cat "$level_path") == 400 && $(updates) == "$before" ]] || problems+=("the level changed: $(cat "$level_path")")
((took_ms >= 1900 && took_ms < 4000)) || problems+=("took $took_ms ms, expected 2 s and a little")
verdict "the system bus stopped: refused after $took_ms ms" "${problems[@]}"
bus_mark

systemctl mask --now systemd-logind >/dev/null 2>&1
timed_case "logind stopped and masked $stalled"
if [[ $took_ms ]]; then
  problems=()
  ((took_ms < 2000)) || problems+=("took $took_ms ms")
  [[ $(systemctl is-active systemd-logind) != active ]] || problems+=("logind runs")
  verdict "logind stopped and masked: refused in $took_ms ms" "${problems[@]}"
fi

kill "$monitor"
summary
