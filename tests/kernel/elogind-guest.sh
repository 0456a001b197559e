#!/bin/bash
# SPDX-License-Identifier: MIT
# The cases that run inside the elogind guest of tests/kernel/elogind.sh, as
# root from init once the system is up: sysvinit as PID 1, elogind
# answering for login1, the user owner logged in on tty1 (in the
# foreground) and tty2 (in the background), no udev, so that the brightness
# file is root's alone.  session.sh runs each command where elogind places
# it and judges it by the driver's level and updates and the bus's calls.
set -uo pipefail
source ./init.sh
source ./session.sh

# elogind puts each session's cgroup right under the root, named by its id.
sessions_ready '%s' || { summary; exit; }

# A process of owner's outside any session, as this script is; su from it
# opens a session of its own with no seat (su hands what follows its "--"
# to the shell, as -c's command's own arguments).
caller owner@outside setpriv --reuid=owner --regid=owner --init-groups
# shellcheck disable=SC2016 # for the shell su starts
caller owner@su su owner -s /bin/bash -c 'exec "$0" "$@"' --

monitor_start

# initscripts' brightness would restore a saved level: the driver comes after it.
problems=()
insmod ./lumadjust_panel.ko max=900 level=400 || problems+=("insmod failed")
[[ $(stat -c %U:%G:%A "$level_path") == root:root:-rw-r--r-- ]] ||
  problems+=("brightness is $(stat -c %U:%G:%A "$level_path")")
verdict "without udev the brightness file is root's alone" "${problems[@]}"

# name | who | elogind's answer
rows answer <<'TABLE'
elogind grants the owner of the session in front | owner@tty1 |
elogind refuses the owner's session behind      | owner@tty2 | ~*Session is not in foreground*
elogind finds no session outside one            | owner@outside | ~*Is a directory*
elogind refuses su's session, without a seat    | owner@su | ~*no seat*
TABLE

echo "kernel $(uname -r), $(loginctl --version | head -1), $(cat /proc/1/comm) as PID 1, $(nproc) CPUs"
# Only the owner of the session in the foreground is granted the write; a
# refused grant is a refused write.  LIBRARY says which library stands for
# sd-bus in the root.
# name | level | arguments | status | stdout | stderr | brightness after | who | refuse | updates | calls
front_and_back() { # LIBRARY
  rows run_case <<TABLE
$1: the owner of the session in the foreground raises the level | 400 | -i 10 | 0 | | | 410 | owner@tty1 | 0 | 1 | 1
$1: the owner of the session in the foreground, verbose | 400 | -s 700 -v | 0 | $(report -1 -1 700 900 700) | | 700 | owner@tty1 | 0 | 1 | 1
$1: the owner's session in the background is refused | 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@tty2 | 0 | 0 | 1
TABLE
  # After a switch to VT 2 the roles swap, and back.
  switch_to 2 tty2 tty1
  rows run_case <<TABLE
$1: after chvt 2, the session on tty2 raises the level | 400 | -i 10 | 0 | | | 410 | owner@tty2 | 0 | 1 | 1
$1: after chvt 2, the session on tty1 is refused | 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@tty1 | 0 | 0 | 1
TABLE
  switch_to 1 tty1 tty2
}
switch_to() { # VT FRONT BEHIND: true once elogind has the session on FRONT active, BEHIND not
  local front behind problems=()
  chvt "$1" || problems+=("chvt $1 failed")
  front=$(session_on "$2") behind=$(session_on "$3")
  for _ in $(seq 300); do
    [[ $(loginctl show-session "$front" -p Active --value) == yes &&
      $(loginctl show-session "$behind" -p Active --value) == no ]] && break
    sleep 0.1
  done
  [[ $(loginctl show-session "$front" -p Active --value) == yes ]] || problems+=("session $front on $2 is not active")
  [[ $(loginctl show-session "$behind" -p Active --value) == no ]] || problems+=("session $behind on $3 is still active")
  verdict "chvt $1: elogind has $2 in the foreground, $3 behind" "${problems[@]}"
}
front_and_back libsystemd.so.0
rows run_case <<TABLE
a process of the owner outside any session is refused | 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@outside | 0 | 0 | 1
a process of the owner outside any session reads, asking no one | 400 | -v | 0 | $(report -1 -1 -1 900 400) | | 400 | owner@outside | 0 | 0 | 0
su's session, without a seat, is refused | 400 | -d 10 -v | 1 | $refused$(report -1 10 -1 900 390) | $no_level | 400 | owner@su | 0 | 0 | 1
TABLE

# A member of video once the brightness file is the group's, as the
# installed rule's commands make it (no udev runs them here): the direct
# write, elogind never asked, not even when the driver refuses the level.
problems=()
mapfile -t commands < <(grep -o 'RUN+="[^"]*"' ./*.rules | sed 's/^RUN+="//; s/"$//')
[[ ${#commands[@]} -gt 0 ]] || problems+=("the rule runs nothing")
for command in "${commands[@]}"; do
  expanded=${command//'$sys$devpath'/$(realpath "$panel")}
  read -ra words <<<"$expanded"
  [[ $expanded != *'$'* ]] || { problems+=("a substitution this test does not know: $command"); continue; }
  "${words[@]}" || problems+=("failed: $expanded")
done
[[ $(stat -c %G:%A "$level_path") == video:-rw-rw-r-- ]] || problems+=("brightness is $(stat -c %G:%A "$level_path")")
verdict "with the rule's commands the brightness file is video's to write" "${problems[@]}"
rows run_case <<TABLE
a member of video writes directly: no elogind call | 400 | -i 10 | 0 | | | 410 | member | 0 | 1 | 0
the driver refuses a member's write (EIO): no elogind call | 400 | -i 10 | 1 | $refused | | 410 | member | 5 | 1 | 0
TABLE
chgrp root "$level_path" && chmod g-w "$level_path"

# elogind's process, found while ps still runs: it needs libsystemd.so.0.
elogind=$(busctl call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
  GetConnectionUnixProcessID s org.freedesktop.login1 | sed -n 's/^u //p')
echo "elogind: pid ${elogind:-none}, user and name $(ps -o user=,args= -p "${elogind:-0}")"

# Where libelogind.so.0 is the only library (Void, Alpine): the same
# answers.  Programs linked to libsystemd.so.0 (dbus-monitor) run already.
problems=()
library=$(realpath /usr/lib/x86_64-linux-gnu/libelogind.so.0)
rm /usr/lib/x86_64-linux-gnu/libsystemd.so.0 && ldconfig || problems+=("cannot remove libsystemd.so.0")
! ldconfig -p | grep 'libsystemd\.so\.0' >/dev/null || problems+=("ldconfig still finds $(ldconfig -p | grep 'libsystemd\.so\.0')")
[[ -e $library ]] || problems+=("no $library")
verdict "libsystemd.so.0 removed, ${library##*/} left" "${problems[@]}"
front_and_back libelogind.so.0

# elogind hung (stopped by a signal): the call gives up after its timeout,
# long before sd-bus's own 25 s.  Not running: D-Bus activation starts
# nothing, and no call waits longer.
stalled="| 400 | -i 10 | 1 | $refused | $no_level | 400 | owner@tty1 | 0 | 0 | 1"
kill -STOP "$elogind"
timed_case "elogind hung $stalled"
kill -CONT "$elogind"
if [[ $took_ms ]]; then
  problems=()
  ((took_ms >= 2000 && took_ms < 4000)) || problems+=("took $took_ms ms, expected 2 s and a little")
  verdict "elogind hung: the call gave up after $took_ms ms" "${problems[@]}"
fi

kill "$elogind"
for _ in $(seq 100); do [[ -e /proc/$elogind ]] || break; sleep 0.1; done
timed_case "elogind not running $stalled"
if [[ $took_ms ]]; then
  problems=()
  ((took_ms < 4000)) || problems+=("took $took_ms ms, expected 2 s at most and a little")
  [[ ! -e /proc/$elogind ]] || problems+=("elogind runs")
  verdict "elogind not running: refused in $took_ms ms" "${problems[@]}"
fi

kill "$monitor"
summary
