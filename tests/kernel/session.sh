# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # its results are its callers'
# Sourced by the cases of the guests with a login daemon (logind-guest.sh,
# elogind-guest.sh, clients-guest.sh), after init.sh, as root once the
# system is up, with the disk guests' three users: owner is logged in on
# tty1 (in the foreground on seat0) and on tty2 (in the background), member
# is in video, other in neither; the panel is lumadjust_panel.ko with no
# udev rule.  A command runs in a session the way the daemon tells sessions
# apart: in the session's cgroup, under the user's own ids.  Each case is
# judged by the level the driver reads, its count of updates, and the
# SetBrightness calls that crossed the system bus, seen by dbus-monitor.
#
#   sessions_ready CGROUP-FORMAT     scope[tty1], scope[tty2]; false unless both are as said;
#                                    CGROUP-FORMAT names a session's cgroup (printf, its id)
#   caller WHO COMMAND...            a caller of the guest's own: run_as WHO runs through COMMAND
#   monitor_start                    dbus-monitor on the system bus
#   run_as WHO COMMAND...            OWNER@TTY, member, root, or a caller of the guest's own
#   bus_mark, calls                  the monitor has seen all before; SetBrightness calls so far
#   run_case NAME LEVEL ARGS STATUS STDOUT STDERR AFTER WHO REFUSE WRITES CALLS
#   timed_case ROW                   run_case for one row; took_ms how long it took, empty if left out
#   answer NAME WHO ANSWER           the daemon's answer to WHO, asked with busctl
source ./environment 2>/dev/null
tool=$(cat ./tool)
scratch=$(mktemp -d)
driver_counts=1

# The sessions that autologin opened, each ready once its leader, the
# login process, stands in its cgroup: the daemon lists a session before that.
session_on() { # TTY: owner's session there
  loginctl list-sessions --no-legend | awk -v tty="$1" '$3 == "owner" && $5 == tty { print $1 }'
}
scope_of() { # SESSION: the cgroup of its leader
  local leader
  leader=$(loginctl show-session "$1" -p Leader --value 2>/dev/null) &&
    echo "/sys/fs/cgroup$(sed -n 's/^0:://p' "/proc/$leader/cgroup" 2>/dev/null)"
}
session_cgroup() { # SESSION
  # shellcheck disable=SC2059 # the format is the guest's
  printf "$cgroup_format" "$1"
}
ready() { # TTY
  local session
  session=$(session_on "$1") && [[ -n $session && $(scope_of "$session") == */$(session_cgroup "$session") ]]
}
declare -A scope
sessions_ready() { # CGROUP-FORMAT
  local tty session props expected problems=()
  cgroup_format=$1
  for _ in $(seq 600); do
    ready tty1 && ready tty2 && break
    sleep 0.1
  done
  for tty in tty1 tty2; do
    session=$(session_on $tty)
    [[ -n $session ]] || { problems+=("owner has no session on $tty: $(loginctl list-sessions --no-legend)"); continue; }
    scope[$tty]=$(scope_of "$session")
    [[ ${scope[$tty]} == */$(session_cgroup "$session") ]] || problems+=("session $session's leader is in ${scope[$tty]}")
    props=$(loginctl show-session "$session" -p Seat -p Active --value | paste -sd ' ')
    expected="seat0 yes"
    [[ $tty == tty1 ]] || expected="seat0 no"
    [[ $props == "$expected" ]] || problems+=("session $session on $tty: seat and active are $props, expected $expected")
  done
  verdict "owner's sessions: tty1 in the foreground on seat0, tty2 in the background" "${problems[@]}"
  [[ ${#problems[@]} -eq 0 ]]
}

# The guest's own callers, each a command that runs the rest of its line.
declare -A callers
caller() { # WHO COMMAND...
  local who=$1
  shift
  callers[$who]=$(printf '%q ' "$@")
}

# WHO COMMAND...: COMMAND as USER in the session on tty1 or tty2 (another
# user there stands as su leaves one), as member of video, as root, or
# through one of the guest's own callers.
run_as() {
  local who=$1
  shift
  case $who in
    *@tty[12])
      (echo "$BASHPID" >"${scope[${who#*@}]}/cgroup.procs" &&
        exec setpriv --reuid="${who%@*}" --regid="${who%@*}" --init-groups "$@") ;;
    member) setpriv --reuid=member --regid=member --init-groups "$@" ;;
    root) "$@" ;;
    *)
      [[ -n ${callers[$who]-} ]] || { echo "run_as: who is $who?" >&2; return 2; }
      eval "${callers[$who]}" '"$@"' ;;
  esac
}

# Every SetBrightness call on the system bus, and the marks that tell when
# the monitor has seen all that came before them: the bus hands a monitor
# its messages in the order it routes them.
monitor_start() {
  local problems=()
  dbus-monitor --system "type='method_call',member='SetBrightness'" "type='method_call',member='GetId'" \
    >"$scratch/monitor" 2>&1 &
  monitor=$!
  # The monitor may start after the first marks: they are sent until one is seen.
  for _ in $(seq 50); do
    marks=$(grep -c 'member=GetId' "$scratch/monitor")
    bus_mark && break
  done
  [[ $(grep -c 'member=GetId' "$scratch/monitor") -ge 1 ]] || problems+=("dbus-monitor sees nothing: $(head -3 "$scratch/monitor")")
  verdict "dbus-monitor watches the system bus" "${problems[@]}"
}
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

# judge_device AFTER WRITES CALLS: after a run, brightness reads AFTER, and
# WRITES updates reached the driver and CALLS SetBrightness calls the bus
# since the caller took $before and $called; adds to the caller's problems.
judge_device() {
  local got
  got=$(cat "$level_path")
  [[ $got == "$1" ]] || problems+=("brightness reads $got, expected $1")
  got=$(($(updates) - before))
  [[ $got == "$2" ]] || problems+=("$got updates reached the driver, expected $2")
  got=$(($(calls) - called))
  [[ $got == "$3" ]] || problems+=("$got SetBrightness calls on the bus, expected $3")
}

# One run of the tool, a row as case_cells reads it (who as run_as takes
# it), the driver refusing each update with REFUSE (an errno, or 0).
# WRITES are the updates that reached the driver, CALLS the SetBrightness
# calls on the bus; took_ms is how long the run took.
run_case() {
  local refuse writes bus
  case_cells "refuse writes bus" "$@"
  local -a problems=()
  local before called got start
  [[ $(cat "$level_path") == "$case_level" ]] || echo "$case_level" >"$level_path"
  before=$(updates) called=$(calls)
  echo "$refuse" >"$params/refuse"
  start=$(date +%s%N)
  run_as "$case_who" "$tool" "${case_argv[@]}" >"$scratch/out" 2>"$scratch/err"
  got=$?
  took_ms=$((($(date +%s%N) - start) / 1000000))
  echo 0 >"$params/refuse"
  bus_mark || problems+=("dbus-monitor never saw the mark")
  judge_case "$got" "$scratch/out" "$scratch/err"
  judge_device "$case_after" "$writes" "$bus"
  case_verdict "${problems[@]}"
}

# timed_case ROW: run_case for the one row ROW, a line of a table; took_ms
# is empty after it when LUMADJUST_ONLY left it out, so that a verdict on
# its time is left out with it.
timed_case() {
  took_ms=
  rows run_case <<<"$1"
}

# Each caller as the daemon sees it, asked directly with busctl: the cases
# stand where they say.
answer() { # NAME WHO ANSWER: busctl's error for WHO, "~GLOB" or empty for none
  run_as "$2" busctl call org.freedesktop.login1 /org/freedesktop/login1/session/auto \
    org.freedesktop.login1.Session SetBrightness ssu backlight intel_backlight 400 >"$scratch/out" 2>"$scratch/err"
  if matches "$scratch/err" "$3"; then verdict "$1"; else verdict "$1" "busctl: $(cat "$scratch/err")"; fi
}
