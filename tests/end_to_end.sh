#!/usr/bin/env bash
# The shipped lumadjust, run end to end against a simulated panel.
#
#   tests/end_to_end.sh LUMADJUST [root|nobody|refused]
#
# Runs the cases of one kind: "root" runs as the namespace's root, "nobody"
# as an unprivileged user (root ignores file modes), "refused" under strace's
# fault injection, which makes the device refuse the write.  Exits 77
# (skipped) with the reason when this machine cannot run that kind.
# LUMADJUST_TEST_WRAPPER, when set, is a command (split at blanks) that each
# run of the tool goes through, such as valgrind.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cases.sh"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kind=${2:-root}
if [[ ${LUMADJUST_IN_PANEL_NS-} != 1 ]]; then
  exec "$here/../scripts/with-panel" "$0" "$(realpath "$1")" "$kind"
fi

panel=/sys/class/backlight/intel_backlight
max_path=$panel/max_brightness
level_path=$panel/brightness
no_max="\nCould not open the file $max_path\n"
no_level="\nCould not open the file $level_path\n"
refused="Unable to set brightness.  Check permissions"

tool=$(reachable_copy "$1")
# The release binary is static by default, and a static glibc must still give
# argp's help, usage and version and strerror's text: the cases below run on
# whichever build this is, and say which.
if [[ $(LC_ALL=C readelf --program-headers "$tool") == *"program interpreter"* ]]; then
  echo "lumadjust under test: $1, linked against the shared libc"
else
  echo "lumadjust under test: $1, statically linked"
fi
read -ra wrapper <<<"${LUMADJUST_TEST_WRAPPER-}"
scratch=$(mktemp -d)
seeded_time=978307200
trap 'rm -rf "$scratch"' EXIT

case $kind in
  root) run=() ;;
  nobody)
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if ! why=$("${run[@]}" true 2>&1); then
      echo "skipped: cannot drop to an unprivileged user in this namespace (${why})"
      exit 77
    fi ;;
  refused)
    if ! command -v strace >/dev/null; then
      echo "skipped: strace is not installed"
      exit 77
    fi
    run=() ;;
  *) echo "unknown kind of case: $kind" >&2; exit 2 ;;
esac

# A value file as a table cell gives it: "none" (absent), "empty" (no bytes)
# or a line of text, each optionally with ":MODE".
seed() {
  local path=$1 cell=$2 mode=
  if [[ $cell =~ ^(.*):([0-7]{3,4})$ ]]; then
    cell=${BASH_REMATCH[1]} mode=${BASH_REMATCH[2]}
  fi
  rm -f "$path"
  case $cell in
    none) return ;;
    empty) : >"$path" ;;
    *) printf '%b\n' "$cell" >"$path" ;;
  esac
  # An old time stamp tells a write of the same value from no write.
  touch -d "@$seeded_time" "$path"
  [[ -z $mode ]] || chmod "$mode" "$path"
}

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

# The brightness file after the run: "-" untouched (same bytes, same time
# stamp), "none" still absent, "empty", or the one line it was written with.
brightness_is() {
  local cell=$1 untouched
  untouched=$([[ $(stat -c %Y "$level_path" 2>/dev/null) == "$seeded_time" ]] && echo yes)
  case $cell in
    -) [[ $untouched ]] && cmp -s "$level_path" "$scratch/seeded" ;;
    none) [[ ! -e $level_path ]] ;;
    empty) [[ -f $level_path && ! -s $level_path ]] ;;
    *) [[ ! $untouched ]] && cmp -s "$level_path" <(printf '%s\n' "$cell") ;;
  esac
}

run_case() {
  local name=$1 max=$2 level=$3 args=$4 status=$5 out=$6 err=$7 after=$8 as=$9
  local -a argv wrap=()
  eval "argv=($args)"
  seed "$max_path" "$max"
  seed "$level_path" "$level"
  if [[ -e $level_path ]]; then cp -p "$level_path" "$scratch/seeded"; fi
  case $as in
    root) ;;
    nobody) wrap=("${run[@]}") ;;
    refused:*) wrap=(strace -o /dev/null -e trace=write -e "inject=write:error=${as#refused:}:when=1") ;;
  esac
  "${wrap[@]}" "${wrapper[@]}" "$tool" "${argv[@]}" >"$scratch/out" 2>"$scratch/err"
  local got=$? problems=()
  [[ $got == "$status" ]] || problems+=("exit status $got, expected $status")
  matches "$scratch/out" "$out" || problems+=("stdout: $(od -c "$scratch/out" | head -5)")
  matches "$scratch/err" "$err" || problems+=("stderr: $(od -c "$scratch/err" | head -5)")
  brightness_is "$after" || problems+=("brightness file: $(od -c "$level_path" 2>&1 | head -3)")
  [[ ${#problems[@]} -eq 0 ]] || problems=("ran: lumadjust $args" "${problems[@]}")
  verdict "$name" "${problems[@]}"
}

report() { # INCREMENT DECREMENT SET MAX LEVEL: the verbose report
  printf 'Increment:%s; Decrement:%s, Set:%s\\nMax Brightness = %s\\nCurrent Brightness = %s\\n' "$@"
}

# name | max | brightness | arguments | status | stdout | stderr | brightness after | run as
cases() {
  cat <<TABLE
typical raise, verbose             | 900 | 400 | -i 50 -v                 | 0 | $(report 50 -1 -1 900 450) | | 450 | root
no options reads only              | 900 | 400 |                          | 0 | | | - | root
verbose alone reports, writes not  | 900 | 400 | -v                       | 0 | $(report -1 -1 -1 900 400) | | - | root
lower                              | 900 | 400 | -d 150                   | 0 | | | 250 | root
set                                | 900 | 400 | -s 700                   | 0 | | | 700 | root
long option with equals sign       | 900 | 400 | --inc=25 --verbose       | 0 | $(report 25 -1 -1 900 425) | | 425 | root
long option, argument next word    | 900 | 400 | --dec 10                 | 0 | | | 390 | root
short option, argument joined      | 900 | 400 | -s700                    | 0 | | | 700 | root
set to 0                           | 900 | 400 | --set 0                  | 0 | | | 0 | root
set above the maximum              | 900 | 400 | -s 5000                  | 0 | | | 900 | root
lower past 0                       | 900 | 400 | -d 401                   | 0 | | | 0 | root
raise past the maximum             | 900 | 400 | -i 2147483647 -v         | 0 | $(report 2147483647 -1 -1 900 900) | | 900 | root
raise by 0 still writes            | 900 | 400 | -i 0                     | 0 | | | 400 | root
set to the present level writes    | 900 | 400 | -s 400                   | 0 | | | 400 | root
change cancelled by the clamp      | 900 | 900 | -i 5                     | 0 | | | 900 | root
negative amount is ignored         | 900 | 400 | -d -3 -v                 | 0 | $(report -1 -3 -1 900 400) | | - | root
negative set is ignored            | 900 | 400 | -s -5                    | 0 | | | - | root
maximum of 0                       | 0   | 0   | -s 7 -v                  | 0 | $(report -1 -1 7 0 0) | | 0 | root
level above the maximum, no change | 900 | 1000 | -v                      | 0 | $(report -1 -1 -1 900 900) | | - | root
last of one option wins            | 900 | 400 | -i 5 -i 7                | 0 | | | 407 | root
verbose twice                      | 900 | 400 | -v -v -i 1               | 0 | $(report 1 -1 -1 900 401) | | 401 | root
an amount of -1 looks not given    | 900 | 400 | --inc=-1 --dec=4 -v      | 0 | $(report -1 4 -1 900 396) | | 396 | root
value files with text after        | 900 nits | +400 apples | -i 1     | 0 | | | 401 | root
long line in a value file         | 900 | $(printf '0%.0s' {1..300})400 | -i 1 | 0 | | | 401 | root
value file of letters reads as 0   | abc | 400 | -i 1 -v                  | 0 | $(report 1 -1 -1 0 0) | | 0 | root
maximum beyond 32 bits saturates   | 4294967296 | 400 | -s 4294967295 -v | 0 | $(report -1 -1 2147483647 2147483647 2147483647) | | 2147483647 | root
maximum beyond 64 bits saturates   | 99999999999999999999 | 7 | -v     | 0 | $(report -1 -1 -1 2147483647 7) | | - | root
set beyond 32 bits is the maximum  | 900 | 400 | -s 4294967295            | 0 | | | 900 | root
raise beyond 32 bits is the maximum | 900 | 400 | -i 4294967296           | 0 | | | 900 | root
lower beyond 32 bits is 0          | 900 | 400 | -d 4294967296 -v         | 0 | $(report -1 2147483647 -1 900 0) | | 0 | root
negative beyond 32 bits is ignored | 900 | 400 | -s -4294967297 -v        | 0 | $(report -1 -1 -2147483648 900 400) | | - | root
device absent                      | none | none | -i 5                   | 1 | | $no_max | none | root
device absent, help                | none | none | --help                 | 1 | | $no_max | none | root
device absent, version             | none | none | --version              | 1 | | $no_max | none | root
brightness file absent             | 900 | none | -v                      | 1 | | $no_level | none | root
empty maximum file                 | empty | 400 | -i 5                   | 1 | | | - | root
empty brightness file              | 900 | empty | -i 5                   | 1 | | | empty | root
negative maximum                   | -5 | 400 | -i 5                      | 1 | | | - | root
negative level                     | 900 | -1 | -s 5                      | 1 | | | - | root
level below 32 bits is negative    | 900 | -4294967296 | -s 5             | 1 | | | - | root
raise and lower exclude each other | 900 | 400 | -i 5 -d 3                | 1 | Increment, Decrement and Set are mutually exclusive options\n | | - | root
lower and raise                    | 900 | 400 | -d 3 -i 5                | 1 | Increment, Decrement and Set are mutually exclusive options\n | | - | root
set and lower                      | 900 | 400 | -s 3 --dec=5             | 1 | Increment, Decrement and Set are mutually exclusive options\n | | - | root
lower by 0 and raise               | 900 | 400 | -d 0 -i 5                | 1 | Increment, Decrement and Set are mutually exclusive options\n | | - | root
exclusion before conversion        | 900 | 400 | -i 5 -s x                | 1 | Increment, Decrement and Set are mutually exclusive options\n | | - | root
negative amount still excludes     | 900 | 400 | -i -5 -d 3               | 1 | Increment, Decrement and Set are mutually exclusive options\n | | - | root
no digits                          | 900 | 400 | -s x                     | 1 | | No digits were found\n | - | root
empty argument                     | 900 | 400 | -s ''                    | 1 | | No digits were found\n | - | root
trailing letters                   | 900 | 400 | -s 12x                   | 1 | Non digit in decimal value\n | | - | root
trailing blank                     | 900 | 400 | -s '12 '                 | 1 | Non digit in decimal value\n | | - | root
leading blanks                     | 900 | 400 | -s '  12'                | 0 | | | 12 | root
plus sign                          | 900 | 400 | -s +5                    | 0 | | | 5 | root
beyond 64 bits                     | 900 | 400 | -s 99999999999999999999  | 1 | | strtol: Numerical result out of range\n | - | root
positional argument                | 900 | 400 | -i 5 up                  | 64 | | ~Usage: lumadjust \[OPTION...\]* | - | root
unknown option                     | 900 | 400 | --brighter               | 64 | | ~*unrecognized option*--brighter* | - | root
missing option argument            | 900 | 400 | -i                       | 64 | | ~*requires an argument*-- 'i'* | - | root
help                               | 900 | 400 | --help                   | 0 | ~Usage: lumadjust \[OPTION...\]*lumadjust -- Read, set, increment, or decrement the backlight on Intel graphics*--inc=INT*Increment*Report bugs to <*@*>. | | - | root
short help                         | 900 | 400 | '-?'                     | 0 | ~Usage: lumadjust*--verbose*Produce verbose output* | | - | root
usage                              | 900 | 400 | --usage                  | 0 | ~Usage: lumadjust*--dec=INT*--inc=INT*--set=INT*--verbose* | | - | root
version                            | 900 | 400 | --version                | 0 | lumadjust $LUMADJUST_VERSION\n | | - | root
short version                      | 900 | 400 | -V                       | 0 | lumadjust $LUMADJUST_VERSION\n | | - | root
read-only brightness file          | 900 | 400:0444 | -i 5 -v             | 1 | $refused$(report 5 -1 -1 900 405) | $no_level | - | nobody
read-only file, no change asked    | 900 | 400:0444 | -v                  | 0 | $(report -1 -1 -1 900 400) | | - | nobody
writable brightness file           | 900 | 400:0666 | -i 5                | 0 | | | 405 | nobody
unreadable maximum file            | 900:0200 | 400 | -i 5               | 1 | | $no_max | - | nobody
unreadable brightness file         | 900 | 400:0200 | -i 5               | 1 | | $no_level | - | nobody
device refuses the value (EINVAL)  | 900 | 400 | -i 5                     | 1 | $refused | | empty | refused:EINVAL
device fails the write (EIO)       | 900 | 400 | -s 10 -v                 | 1 | $refused$(report -1 -1 10 900 10) | | empty | refused:EIO
TABLE
}

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

while IFS='|' read -r name max level args status out err after as; do
  as=$(trim "$as")
  [[ $as == "$kind" || $as == "$kind":* ]] || continue
  run_case "$(trim "$name")" "$(trim "$max")" "$(trim "$level")" "$(trim "$args")" \
    "$(trim "$status")" "$(trim "$out")" "$(trim "$err")" "$(trim "$after")" "$as"
done < <(cases)

summary
