#!/bin/bash
# The cases that run inside the QEMU guest of tests/kernel/run.sh, as its
# init's child, against lumadjust_panel.ko: a real backlight-class device
# intel_backlight behind /sys/class/backlight.  One line per case on the
# console, then the closing count.
set -uo pipefail
source ./cases.sh

tool=/test/lumadjust
panel=/sys/class/backlight/intel_backlight
params=/sys/module/lumadjust_panel/parameters
no_max="\nCould not open the file $panel/max_brightness\n"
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

# Compares a captured stream with a cell: exact text with backslash escapes,
# or "~PATTERN" for a glob that the whole text must match.
matches() {
  local file=$1 cell=$2
  if [[ $cell == '~'* ]]; then
    [[ $(cat "$file") == ${cell#\~} ]]
  else
    cmp -s "$file" <(printf '%b' "$cell")
  fi
}

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

report() { # INCREMENT DECREMENT SET MAX LEVEL: the verbose report
  printf 'Increment:%s; Decrement:%s, Set:%s\\nMax Brightness = %s\\nCurrent Brightness = %s\\n' "$@"
}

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

echo "kernel $(uname -r), $(nproc) CPUs; $(cat /proc/sys/kernel/tainted) tainted"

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

summary
