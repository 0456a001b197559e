#!/bin/bash
# The cases that run inside the QEMU guest of tests/kernel/run.sh, as its
# init's child, against lumadjust_panel.ko: a real backlight-class device
# intel_backlight behind /sys/class/backlight.  One line per case on the
# console, then the closing count.
set -uo pipefail
source ./init.sh
source ./environment

tool=/test/lumadjust
panel=/sys/class/backlight/intel_backlight
params=/sys/module/lumadjust_panel/parameters
no_max="\nCould not open the file $panel/max_brightness\n"
no_level="\nCould not open the file $panel/brightness\n"
refused="Unable to set brightness.  Check permissions"
exclusive="Increment, Decrement and Set are mutually exclusive options\n"
member=(setpriv --reuid=member --regid=member --init-groups)
outsider=(setpriv --reuid=outsider --regid=outsider --init-groups)
scratch=$(mktemp -d)

udevd_running() { [[ -S /run/udev/control ]]; }

unload() {
  if [[ -d $params ]]; then rmmod lumadjust_panel || return 1; fi
  if udevd_running; then udevadm settle --timeout=30; fi
}

# load MAX LEVEL: the panel anew, as udev sees a laptop's at boot.
load() {
  unload && insmod /test/lumadjust_panel.ko max="$1" level="$2" || return 1
  if udevd_running; then udevadm settle --timeout=30; fi
  loaded_max=$1
}
loaded_max=

updates() { cat "$params/updates"; }

# One run of the tool on a panel of MAX at LEVEL, the driver refusing each
# update with REFUSE (an errno, or 0), as WHO (root, member, outsider).
# AFTER is what brightness reads afterwards, SHOWN what the driver last
# accepted (actual_brightness), WRITES how many updates reached the driver.
run_case() { # NAME MAX LEVEL ARGS STATUS STDOUT STDERR AFTER SHOWN WRITES REFUSE WHO
  local name=$1 max=$2 level=$3 args=$4 status=$5 out=$6 err=$7 after=$8 shown=$9 writes=${10} refuse=${11} who=${12}
  local -a argv wrap=() problems=()
  local before got
  eval "argv=($args)"
  case $who in
    member) wrap=("${member[@]}") ;;
    outsider) wrap=("${outsider[@]}") ;;
  esac
  if [[ $max == none ]]; then
    unload
  elif [[ $max != "$loaded_max" || ! -d $params ]]; then
    load "$max" "$level"
  fi
  if [[ $max != none ]]; then
    [[ $(cat "$panel/brightness") == "$level" ]] || echo "$level" >"$panel/brightness"
    before=$(updates)
    echo "$refuse" >"$params/refuse"
  fi
  "${wrap[@]}" "$tool" "${argv[@]}" >"$scratch/out" 2>"$scratch/err"
  got=$?
  [[ $max == none ]] || echo 0 >"$params/refuse"
  [[ $got == "$status" ]] || problems+=("exit status $got, expected $status")
  matches "$scratch/out" "$out" || problems+=("stdout: $(od -c "$scratch/out" | head -5)")
  matches "$scratch/err" "$err" || problems+=("stderr: $(od -c "$scratch/err" | head -5)")
  if [[ $max != none ]]; then
    got=$(cat "$panel/brightness")
    [[ $got == "$after" ]] || problems+=("brightness reads $got, expected $after")
    got=$(cat "$panel/actual_brightness")
    [[ $got == "$shown" ]] || problems+=("actual_brightness reads $got, expected $shown")
    got=$(($(updates) - before))
    [[ $got == "$writes" ]] || problems+=("$got updates reached the driver, expected $writes")
  elif [[ -e $panel ]]; then
    problems+=("the panel is still there")
  fi
  [[ ${#problems[@]} -eq 0 ]] || problems=("ran: lumadjust $args" "${problems[@]}")
  verdict "$name" "${problems[@]}"
}

table() { # the rows of a table: runs each through run_case
  local name max level args status out err after shown writes refuse who
  while IFS='|' read -r name max level args status out err after shown writes refuse who; do
    run_case "$(trim "$name")" "$(trim "$max")" "$(trim "$level")" "$(trim "$args")" "$(trim "$status")" \
      "$(trim "$out")" "$(trim "$err")" "$(trim "$after")" "$(trim "$shown")" "$(trim "$writes")" \
      "$(trim "$refuse")" "$(trim "$who")"
  done
}

echo "kernel $(uname -r), $(nproc) CPUs"
load 900 400
# Out of tree (O, 4096) and unsigned (E, 8192), but never proprietary (P, 1).
tainted=$(cat /proc/sys/kernel/tainted)
problems=()
[[ $((tainted & 1)) == 0 ]] || problems+=("the kernel is tainted $tainted")
[[ $(cat "$panel/type") == raw ]] || problems+=("type $(cat "$panel/type")")
verdict "the panel driver loads (taint $tainted) as a raw backlight" "${problems[@]}"

top=2147483647
# The flow and the command line on the real device.  A write reaches the
# driver once (writes 1) or not at all (writes 0).
# name | max | level | arguments | status | stdout | stderr | brightness after | actual_brightness | writes | refuse | who
table <<TABLE
typical raise, verbose           | 900 | 400 | -i 50 -v            | 0 | $(report 50 -1 -1 900 450) | | 450 | 450 | 1 | 0 | root
no options writes nothing        | 900 | 400 |                     | 0 | | | 400 | 400 | 0 | 0 | root
verbose alone writes nothing     | 900 | 400 | -v                  | 0 | $(report -1 -1 -1 900 400) | | 400 | 400 | 0 | 0 | root
lower                            | 900 | 400 | -d 150              | 0 | | | 250 | 250 | 1 | 0 | root
set                              | 900 | 400 | --set=700           | 0 | | | 700 | 700 | 1 | 0 | root
set to 0                         | 900 | 400 | -s 0                | 0 | | | 0 | 0 | 1 | 0 | root
lower past 0 clamps at 0         | 900 | 400 | -d 401              | 0 | | | 0 | 0 | 1 | 0 | root
set above the maximum clamps     | 900 | 400 | -s 5000             | 0 | | | 900 | 900 | 1 | 0 | root
raise past the maximum clamps    | 900 | 400 | -i $top -v          | 0 | $(report $top -1 -1 900 900) | | 900 | 900 | 1 | 0 | root
raise by 0 still writes          | 900 | 400 | -i 0                | 0 | | | 400 | 400 | 1 | 0 | root
set to the present level writes  | 900 | 400 | -s 400              | 0 | | | 400 | 400 | 1 | 0 | root
change cancelled by the clamp    | 900 | 900 | -i 5                | 0 | | | 900 | 900 | 1 | 0 | root
negative amount is ignored       | 900 | 400 | -d -3 -v            | 0 | $(report -1 -3 -1 900 400) | | 400 | 400 | 0 | 0 | root
negative set is ignored          | 900 | 400 | -s -5               | 0 | | | 400 | 400 | 0 | 0 | root
raise and lower exclude          | 900 | 400 | -i 5 -d 3           | 1 | $exclusive | | 400 | 400 | 0 | 0 | root
exclusion before conversion      | 900 | 400 | -s 3 -i x           | 1 | $exclusive | | 400 | 400 | 0 | 0 | root
no digits                        | 900 | 400 | -s x                | 1 | | No digits were found\n | 400 | 400 | 0 | 0 | root
trailing letters                 | 900 | 400 | -s 12x              | 1 | Non digit in decimal value\n | | 400 | 400 | 0 | 0 | root
beyond 64 bits                   | 900 | 400 | -s 99999999999999999999 | 1 | | strtol: Numerical result out of range\n | 400 | 400 | 0 | 0 | root
positional argument              | 900 | 400 | -i 5 up             | 64 | | ~Usage: lumadjust \[OPTION...\]* | 400 | 400 | 0 | 0 | root
unknown option                   | 900 | 400 | --brighter          | 64 | | ~*unrecognized option*--brighter* | 400 | 400 | 0 | 0 | root
missing option argument          | 900 | 400 | -i                  | 64 | | ~*requires an argument*-- 'i'* | 400 | 400 | 0 | 0 | root
help                             | 900 | 400 | --help              | 0 | ~Usage: lumadjust \[OPTION...\]*lumadjust -- Read, set, increment, or decrement*--inc=INT*Report bugs to <*@*>. | | 400 | 400 | 0 | 0 | root
usage                            | 900 | 400 | --usage             | 0 | ~Usage: lumadjust*--dec=INT*--inc=INT*--set=INT*--verbose* | | 400 | 400 | 0 | 0 | root
version                          | 900 | 400 | --version           | 0 | ~lumadjust [0-9]*.[0-9]* | | 400 | 400 | 0 | 0 | root
maximum of 0                     | 0   | 0   | -s 7 -v             | 0 | $(report -1 -1 7 0 0) | | 0 | 0 | 1 | 0 | root
maximum of 0, raise              | 0   | 0   | -i 1                | 0 | | | 0 | 0 | 1 | 0 | root
level at the 32-bit top          | $top | $((top - 7)) | -i 100 -v | 0 | $(report 100 -1 -1 $top $top) | | $top | $top | 1 | 0 | root
set beyond 32 bits is the top    | $top | 5 | -s 4294967295       | 0 | | | $top | $top | 1 | 0 | root
lower from the top to 0          | $top | $top | -d $top         | 0 | | | 0 | 0 | 1 | 0 | root
no panel, help                   | none | - | --help              | 1 | | $no_max | - | - | - | - | root
no panel, raise                  | none | - | -i 5                | 1 | | $no_max | - | - | - | - | root
TABLE

# The driver refuses the value, as a real one can: the class has already
# stored it, so brightness reads the refused level while the panel
# (actual_brightness) keeps the old one.
table <<TABLE
driver refuses (EIO)             | 900 | 400 | -i 5                | 1 | $refused | | 405 | 400 | 1 | 5 | root
driver refuses (EINVAL), verbose | 900 | 400 | -s 10 -v            | 1 | $refused$(report -1 -1 10 900 10) | | 10 | 400 | 1 | 22 | root
driver refuses (ENXIO)           | 900 | 400 | -d 100              | 1 | $refused | | 300 | 400 | 1 | 6 | root
the next run reads what was refused | 900 | 300 | -i 1 -v        | 0 | $(report 1 -1 -1 900 301) | | 301 | 301 | 1 | 0 | root
TABLE

# Permissions with real udev, the rule where `cmake --install` put it for
# each prefix.
rule=90-lumadjust-backlight.rules
/usr/lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1
for _ in $(seq 100); do udevd_running && break; sleep 0.1; done
problems=()
udevd_running || problems+=("systemd-udevd did not start: $(cat /tmp/udevd.log)")
verdict "systemd-udevd runs" "${problems[@]}"

# udev's verdict on the brightness file after the panel was added.
file_is() { # NAME GROUP MODE
  local problems=()
  [[ $(stat -c %G "$panel/brightness") == "$2" ]] || problems+=("group $(stat -c %G "$panel/brightness"), expected $2")
  [[ $(stat -c %A "$panel/brightness") == "$3" ]] || problems+=("mode $(stat -c %A "$panel/brightness"), expected $3")
  [[ $(stat -c %G:%A "$panel/max_brightness") == root:-r--r--r-- ]] ||
    problems+=("max_brightness is $(stat -c %G:%A "$panel/max_brightness")")
  verdict "$1" "${problems[@]}"
}

load 900 400
file_is "without the rule the file is root's alone" root -rw-r--r--
table <<TABLE
without the rule a member of video is refused | 900 | 400 | -i 50 | 1 | $refused | $no_level | 400 | 400 | 0 | 0 | member
TABLE

for tree in /stage/*.prefix; do
  prefix=$(cat "$tree")
  tree=${tree%.prefix}
  (cd "$tree" && find . ! -type d) | sed 's|^\.||' >"$scratch/files"
  cp -a "$tree/." /
  udevadm control --reload
  load 900 400
  where=$(grep "/$rule\$" "$scratch/files")
  file_is "prefix $prefix, rule in ${where%/*}: brightness is video's to write" video -rw-rw-r--
  table <<TABLE
prefix $prefix: a member of video raises the level | 900 | 400 | -i 50 | 0 | | | 450 | 450 | 1 | 0 | member
prefix $prefix: a member of video sets 0 | 900 | 450 | -s 0 -v | 0 | $(report -1 -1 0 900 0) | | 0 | 0 | 1 | 0 | member
prefix $prefix: someone outside video is refused | 900 | 400 | -d 100 | 1 | $refused | $no_level | 400 | 400 | 0 | 0 | outsider
prefix $prefix: someone outside video still reads | 900 | 400 | -v | 0 | $(report -1 -1 -1 900 400) | | 400 | 400 | 0 | 0 | outsider
TABLE
  xargs rm -f <"$scratch/files"
  udevadm control --reload
done

# The install puts the rule under /usr/local/lib for the prefix /usr/local and
# in /etc for every prefix but /usr: this udev must read both.
for dir in /usr/local/lib/udev/rules.d /etc/udev/rules.d; do
  mkdir -p "$dir"
  cp "$(find /stage -name "$rule" | head -1)" "$dir/"
  udevadm control --reload
  load 900 400
  problems=()
  [[ $(stat -c %G "$panel/brightness") == video ]] || problems+=("the rule was not applied")
  verdict "udev $(udevadm --version) reads rules in $dir" "${problems[@]}"
  rm -f "$dir/$rule"
  udevadm control --reload
done

# Key repeat: many runs of -i 1 at once from level 0.  Each waits for its
# line on one pipe, so that all are started before any runs.
runs=40
burst() { # COMMAND...: $runs of it at once; statuses in $scratch/status
  local i
  load 900 0
  before=$(updates)
  rm -f "$scratch/gate" && mkfifo "$scratch/gate"
  exec 3<>"$scratch/gate"
  for ((i = 0; i < runs; i++)); do
    (read -r _ <&3; exec 3<&-; "$@" >/dev/null 2>&1; echo $? >"$scratch/status.$i") &
  done
  printf '\n%.0s' $(seq "$runs") >&3
  wait
  exec 3<&-
  cat "$scratch"/status.* >"$scratch/status"
  rm -f "$scratch"/status.*
  level=$(cat "$panel/brightness")
  writes=$(($(updates) - before))
  ran=$(grep -cx 0 "$scratch/status")
}

burst "$tool" -i 1
problems=()
[[ $ran == "$runs" ]] || problems+=("$ran of $runs runs exited 0")
[[ $writes == "$runs" ]] || problems+=("$writes updates reached the driver, expected $runs")
((level >= 1 && level <= runs)) || problems+=("level $level, expected 1 to $runs")
verdict "key repeat without a lock: $((runs - level)) of $runs changes lost" "${problems[@]}"

lock=/run/lumadjust.lock
burst flock "$lock" "$tool" -i 1
problems=()
[[ $ran == "$runs" ]] || problems+=("$ran of $runs runs exited 0")
[[ $writes == "$runs" ]] || problems+=("$writes updates reached the driver, expected $runs")
[[ $level == "$runs" ]] || problems+=("level $level, expected $runs: $((runs - level)) changes lost")
verdict "key repeat with flock: all $runs changes land" "${problems[@]}"

burst flock -n "$lock" "$tool" -i 1
problems=()
[[ $ran -ge 1 ]] || problems+=("no run got the lock")
[[ $level == "$ran" && $writes == "$ran" ]] || problems+=("level $level after $writes updates from $ran runs: two ran at once")
[[ -z $(grep -vx '[01]' "$scratch/status") ]] || problems+=("statuses other than 0 and 1: $(sort "$scratch/status" | uniq -c)")
verdict "key repeat with flock -n: $ran of $runs ran, one at a time" "${problems[@]}"

summary
