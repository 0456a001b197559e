#!/bin/bash
# SPDX-License-Identifier: MIT
# The cases that run inside the QEMU guest of tests/kernel/udev.sh, as its
# init's child, against lumadjust_panel.ko: a real backlight-class device
# intel_backlight behind /sys/class/backlight.  One line per case on the
# console, then the closing count.
set -uo pipefail
source ./init.sh
source ./environment

tool=/test/lumadjust
# shellcheck disable=SC2034 # for init.sh's burst
driver_counts=1
member=(setpriv --reuid=member --regid=member --init-groups)
outsider=(setpriv --reuid=outsider --regid=outsider --init-groups)
scratch=$(mktemp -d)

# Every wait below ends with the event it waits for.  Its limit only
# bounds a guest that hangs, and is long: a busy host can stall the guest
# for many seconds, and a wait that gave up early once let a check read
# brightness before udev had run the rule.  A wait that fails is a failed
# case of its own.
limit=300

udevd_running() { [[ -S /run/udev/control ]]; }

# settle WHAT: udev has processed every uevent queued so far, the rule's
# commands included.
settle() {
  local out
  udevd_running || return 0
  out=$(udevadm settle --timeout=$limit 2>&1) || {
    verdict "udev settles after $1" "udevadm settle: $out"
    return 1
  }
}

unload() {
  local out
  if [[ -d $params ]]; then
    out=$(rmmod lumadjust_panel 2>&1) || {
      verdict "the panel driver unloads" "rmmod: $out"
      return 1
    }
  fi
  settle "the panel's removal"
}

# load MAX LEVEL [PARAMETER...]: the panel anew, as udev sees a laptop's at
# boot.
load() {
  local out
  loaded_max=
  unload || return 1
  out=$(insmod /test/lumadjust_panel.ko max="$1" level="$2" "${@:3}" 2>&1) || {
    verdict "the panel driver loads with max $1, level $2 ${*:3}" "insmod: $out"
    return 1
  }
  settle "the panel's addition" || return 1
  loaded_max=$1
}
loaded_max=

# reload: udev reads the rules as they are now.  udevadm returns once udevd
# has handled the request.
reload() {
  local out
  out=$(udevadm control --reload --timeout=$limit 2>&1) || verdict "udev reloads its rules" "udevadm control: $out"
}

# One run of the tool (a row as case_cells reads it, who being root,
# member or outsider) on a panel of MAX, "none" for none, the driver
# refusing each update with REFUSE (an errno, or 0).  Level after is what
# brightness reads then, WRITES how many updates reached the driver, and
# SHOWN what it last accepted (actual_brightness).
run_case() {
  local max refuse writes shown
  case_cells "max refuse writes shown" "$@"
  local -a wrap=() problems=()
  local before got
  case $case_who in
    member) wrap=("${member[@]}") ;;
    outsider) wrap=("${outsider[@]}") ;;
  esac
  if [[ $max == none ]]; then
    unload || return
  elif [[ $max != "$loaded_max" || ! -d $params ]]; then
    load "$max" "$case_level" || return
  fi
  if [[ $max != none ]]; then
    [[ $(cat "$level_path") == "$case_level" ]] || echo "$case_level" >"$level_path"
    before=$(updates)
    echo "$refuse" >"$params/refuse"
  fi
  # Each write is a uevent: udev is done with those of the last case and
  # of the line above before the tool runs.
  settle "the writes before \"$case_name\"" || return
  "${wrap[@]}" "$tool" "${case_argv[@]}" >"$scratch/out" 2>"$scratch/err"
  got=$?
  [[ $max == none ]] || echo 0 >"$params/refuse"
  judge_case "$got" "$scratch/out" "$scratch/err"
  if [[ $max != none ]]; then
    got=$(cat "$level_path")
    [[ $got == "$case_after" ]] || problems+=("brightness reads $got, expected $case_after")
    got=$(cat "$panel/actual_brightness")
    [[ $got == "$shown" ]] || problems+=("actual_brightness reads $got, expected $shown")
    got=$(($(updates) - before))
    [[ $got == "$writes" ]] || problems+=("$got updates reached the driver, expected $writes")
  elif [[ -e $panel ]]; then
    problems+=("the panel is still there")
  fi
  case_verdict "${problems[@]}"
}

echo "kernel $(uname -r), $(nproc) CPUs"
load 900 400 || { summary; exit 1; }
# Out of tree (O, 4096) and unsigned (E, 8192), but never proprietary (P, 1).
tainted=$(cat /proc/sys/kernel/tainted)
problems=()
[[ $((tainted & 1)) == 0 ]] || problems+=("the kernel is tainted $tainted")
[[ $(cat "$panel/type") == raw ]] || problems+=("type $(cat "$panel/type")")
verdict "the panel driver loads (taint $tainted) as a raw backlight" "${problems[@]}"

top=2147483647
# What the backlight class answers for itself, where the simulated panel
# of end_to_end.sh, being files, cannot: the class stores what was written
# and refuses any level above its maximum (so the tool's clamp must give it
# the maximum itself, or 0 when that is the maximum); it parses a 32-bit
# level its own way; and without the device there is no file at all.  The
# rest of the flow and the command line is end_to_end.sh's, proven there
# once.  A write reaches the driver once (writes 1) or not at all (writes 0).
# name | level | arguments | status | stdout | stderr | brightness after | who | max | refuse | writes | actual_brightness
rows run_case <<TABLE
set above the maximum clamps     | 400 | -s 5000             | 0 | | | 900 | root | 900 | 0 | 1 | 900
maximum of 0                     | 0 | -s 7 -v             | 0 | $(report -1 -1 7 0 0) | | 0 | root | 0 | 0 | 1 | 0
level at the 32-bit top          | $((top - 7)) | -i 100 -v | 0 | $(report 100 -1 -1 $top $top) | | $top | root | $top | 0 | 1 | $top
set beyond 32 bits is the top    | 5 | -s 4294967295       | 0 | | | $top | root | $top | 0 | 1 | $top
lower from the top to 0          | $top | -d $top         | 0 | | | 0 | root | $top | 0 | 1 | 0
no panel, help                   | - | --help              | 1 | | $no_max | - | root | none | - | - | -
no panel, raise                  | - | -i 5                | 1 | | $no_max | - | root | none | - | - | -
TABLE

# The driver refuses the value, as a real one can: the class has already
# stored it, so brightness reads the refused level while the panel
# (actual_brightness) keeps the old one.
rows run_case <<TABLE
driver refuses (EIO)             | 400 | -i 5                | 1 | $refused | | 405 | root | 900 | 5 | 1 | 400
driver refuses (EINVAL), verbose | 400 | -s 10 -v            | 1 | $refused$(report -1 -1 10 900 10) | | 10 | root | 900 | 22 | 1 | 400
driver refuses (ENXIO)           | 400 | -d 100              | 1 | $refused | | 300 | root | 900 | 6 | 1 | 400
the next run reads what was refused | 300 | -i 1 -v        | 0 | $(report 1 -1 -1 900 301) | | 301 | root | 900 | 0 | 1 | 301
TABLE

# Permissions with real udev, the rule where `cmake --install` put it for
# each prefix.
rule=90-lumadjust-backlight.rules
# --daemon returns once the control socket listens; the ping is answered by
# udevd's event loop, which it enters after reading the rules.
/usr/lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1
problems=()
out=$(udevadm control --ping --timeout=$limit 2>&1) || problems+=("systemd-udevd does not answer: $out $(cat /tmp/udevd.log)")
verdict "systemd-udevd runs" "${problems[@]}"
udevd_running || { summary; exit 1; }

# udev's verdict on the brightness file after the panel was added.
file_is() { # NAME GROUP MODE
  local problems=()
  [[ $(stat -c %G "$panel/brightness") == "$2" ]] || problems+=("group $(stat -c %G "$panel/brightness"), expected $2")
  [[ $(stat -c %A "$panel/brightness") == "$3" ]] || problems+=("mode $(stat -c %A "$panel/brightness"), expected $3")
  [[ $(stat -c %G:%A "$panel/max_brightness") == root:-r--r--r-- ]] ||
    problems+=("max_brightness is $(stat -c %G:%A "$panel/max_brightness")")
  verdict "$1" "${problems[@]}"
}

load 900 400 && file_is "without the rule the file is root's alone" root -rw-r--r--
rows run_case <<TABLE
without the rule a member of video is refused | 400 | -i 50 | 1 | $refused | $no_level | 400 | member | 900 | 0 | 0 | 400
TABLE

for tree in /stage/*.prefix; do
  prefix=$(cat "$tree")
  tree=${tree%.prefix}
  (cd "$tree" && find . ! -type d) | sed 's|^\.||' >"$scratch/files"
  cp -a "$tree/." /
  reload
  where=$(grep "/$rule\$" "$scratch/files")
  load 900 400 && file_is "prefix $prefix, rule in ${where%/*}: brightness is video's to write" video -rw-rw-r--
  rows run_case <<TABLE
prefix $prefix: a member of video raises the level | 400 | -i 50 | 0 | | | 450 | member | 900 | 0 | 1 | 450
prefix $prefix: a member of video sets 0 | 450 | -s 0 -v | 0 | $(report -1 -1 0 900 0) | | 0 | member | 900 | 0 | 1 | 0
prefix $prefix: someone outside video is refused | 400 | -d 100 | 1 | $refused | $no_level | 400 | outsider | 900 | 0 | 0 | 400
prefix $prefix: someone outside video still reads | 400 | -v | 0 | $(report -1 -1 -1 900 400) | | 400 | outsider | 900 | 0 | 0 | 400
TABLE
  xargs rm -f <"$scratch/files"
  reload
done

# The install puts the rule under /usr/local/lib for the prefix /usr/local and
# in /etc for every prefix but /usr: this udev must read both.
for dir in /usr/local/lib/udev/rules.d /etc/udev/rules.d; do
  mkdir -p "$dir"
  cp "$(find /stage -name "$rule" | head -1)" "$dir/"
  reload
  if load 900 400; then
    problems=()
    [[ $(stat -c %G "$panel/brightness") == video ]] || problems+=("the rule was not applied")
    verdict "udev $(udevadm --version) reads rules in $dir" "${problems[@]}"
  fi
  rm -f "$dir/$rule"
  reload
done

# The package's postinst with real udev, on a laptop that has a second
# backlight device: the rule is unpacked where the package puts it, the panel
# is already there, and the postinst's trigger must reach intel_backlight
# alone.  udevadm monitor records which devices saw an event.
other=acpi_video0
for tree in /stage/*.prefix; do [[ $(cat "$tree") == /usr ]] && package_rule=$(find "${tree%.prefix}" -name "$rule"); done
postinst_case() {
  local problems=() seen=() line action devpath out status monitor
  load 900 400 second=$other || return
  [[ $(stat -c %G "$panel/brightness") == root ]] || problems+=("before the postinst, brightness is already $(stat -c %G "$panel/brightness")'s")
  cp "$package_rule" /usr/lib/udev/rules.d/
  rm -f "$scratch/events" && mkfifo "$scratch/events"
  udevadm monitor --udev --property --subsystem-match=backlight >"$scratch/events" 2>&1 &
  monitor=$!
  exec 4<"$scratch/events"
  # The monitor prints its header, up to a blank line, once it listens.
  while read -r line <&4 && [[ -n $line ]]; do :; done
  out=$(sh /test/postinst configure 2>&1)
  status=$?
  settle "the postinst"
  # An event sent after the trigger's: once the monitor shows it, it has
  # shown theirs.
  echo "change 2d0c6a4e-5b1f-4c47-9a53-7e1b0c8d9f21 LUMADJUST=end" >"/sys/class/backlight/$other/uevent"
  # One block an event: its line, its properties, a blank line.
  while read -r line <&4 && [[ $line != SYNTH_ARG_LUMADJUST=end ]]; do
    if [[ $line == UDEV* ]]; then
      read -r _ _ action devpath _ <<<"$line"
    elif [[ -z $line ]]; then
      seen+=("$action ${devpath##*/}")
    fi
  done
  kill "$monitor" && wait "$monitor"
  exec 4<&-
  [[ $status == 0 && -z $out ]] || problems+=("the postinst exited $status, saying: $out")
  [[ ${seen[*]-} == "change intel_backlight" ]] || problems+=("events: ${seen[*]-none}, expected change intel_backlight alone")
  [[ $(stat -c %G:%A "$panel/brightness") == video:-rw-rw-r-- ]] ||
    problems+=("brightness is $(stat -c %G:%A "$panel/brightness"), expected video:-rw-rw-r--")
  [[ $(stat -c %G:%A "/sys/class/backlight/$other/brightness") == root:-rw-r--r-- ]] ||
    problems+=("$other's brightness is $(stat -c %G:%A "/sys/class/backlight/$other/brightness")")
  verdict "the package's postinst triggers intel_backlight alone, beside $other" "${problems[@]}"
  rm -f "/usr/lib/udev/rules.d/$rule"
  reload
}
postinst_case

# Which uevents run the rule's commands.  Each write sends a "change" of its
# own (backlight_generate_event): with the grant taken back by hand, key
# presses must leave it taken back, since any run of the rule would restore
# it; the postinst's synthetic "change" (SYNTH_UUID) and a new device must
# hand the file over.
presses=10
rule_events_case() {
  local problems=() before i
  cp "$package_rule" /usr/lib/udev/rules.d/
  reload
  load 900 400 || return
  [[ $(stat -c %G:%A "$panel/brightness") == video:-rw-rw-r-- ]] ||
    problems+=("a new device: brightness is $(stat -c %G:%A "$panel/brightness"), expected video:-rw-rw-r--")
  chgrp root "$panel/brightness" && chmod g-w "$panel/brightness"
  before=$(updates)
  for ((i = 0; i < presses; i++)); do "$tool" -i 1 || problems+=("key press $i failed"); done
  settle "$presses key presses" || return
  [[ $(($(updates) - before)) == "$presses" ]] || problems+=("$(($(updates) - before)) updates, expected $presses")
  [[ $(stat -c %G:%A "$panel/brightness") == root:-rw-r--r-- ]] ||
    problems+=("after $presses key presses brightness is $(stat -c %G:%A "$panel/brightness"): the rule ran")
  udevadm trigger --action=change --subsystem-match=backlight --sysname-match=intel_backlight
  settle "the trigger" || return
  [[ $(stat -c %G:%A "$panel/brightness") == video:-rw-rw-r-- ]] ||
    problems+=("after the trigger brightness is $(stat -c %G:%A "$panel/brightness"), expected video:-rw-rw-r--")
  verdict "the rule runs on a new device and a trigger, and on none of $presses key presses" "${problems[@]}"
  rm -f "/usr/lib/udev/rules.d/$rule"
  reload
}
rule_events_case

# Key repeat, as a held key or a burst of presses makes it: many runs at
# once with no wrapper (burst and account in init.sh).  The tool's own lock
# makes each wait its turn, or give up within its 1 s and say so: the
# driver is given one step for each run that exited 0, in turn, never
# stepping back.  How many gave up is a figure: forty starts at once take
# what the emulated CPUs give.
runs=40
bursts() { # FROM STEP ARG...: five bursts, each from FROM, STEP the change of each run
  local round problems
  for round in 1 2 3 4 5; do
    echo "$1" >"$level_path" && settle "the level of the burst" || return
    burst "$runs" 0 "${@:3}"
    problems=()
    account "$2"
    verdict "key repeat, round $round: $runs runs of lumadjust ${*:3} at once, $made made in turn, $dropped gave up" \
      "${problems[@]}"
  done
}
load 900 0 && bursts 0 1 -i 1
load 900 400 && bursts 400 -1 -d 1

# A holder that never lets go (stopped, or anyone who can read the file)
# costs the next press the lock's wait, 1 s, and no more: the press then
# gives up and says so, since a write without the lock could undo another.
held_case() {
  local holder start took problems=() got
  load 900 400 || return
  # One process holds it: the lock stays with the descriptor that sleep keeps.
  (exec 9<"$panel/brightness" && flock 9 && exec sleep 600) &
  holder=$!
  for _ in $(seq 300); do flock -n "$panel/brightness" true || break; sleep 0.1; done
  kill -STOP "$holder"
  start=${EPOCHREALTIME/./}
  timeout 30 "$tool" -i 1 >"$scratch/out" 2>"$scratch/err"
  got=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  kill -CONT "$holder"
  kill "$holder"
  wait "$holder" 2>/dev/null
  judge "$got" "$scratch/out" "$scratch/err" 1 "" "$busy"
  [[ $(cat "$panel/brightness") == 400 ]] || problems+=("brightness reads $(cat "$panel/brightness"), expected 400")
  # The lower end is the wait itself; the upper leaves room for a loaded guest.
  ((took >= 1000 && took < 4000)) || problems+=("took $took ms, expected the 1 s wait and a little")
  verdict "a stopped holder of the lock costs the next press $took ms, which then gives up" "${problems[@]}"
}
held_case

summary
