#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped lumadjust, run end to end on the simulated panel that
# tests/panel makes:
#
#   tests/panel tests/end_to_end.sh LUMADJUST [root|nobody|faults [TEXTS]]
#
# Runs the cases of one kind: "root" runs as the namespace's root, "nobody"
# as an unprivileged user (root ignores file modes), "faults" under strace's
# fault injection, which makes the device refuse the write, fail its close
# or take only part of the value, and interrupts or fails its reads.
# Skipped (exit 77, a failure under LUMADJUST_CI=1) with the reason when
# this machine cannot run that kind.
# TEXTS is tests/libc_texts.cpp as built with the tool, which says how its
# libc and argp word what the tool passes on; without it, glibc's words.
# LUMADJUST_TEST_WRAPPER, when set, is a command (split at blanks) that each
# run of the tool goes through, such as valgrind.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
kind=${2:-root}

tool=$(reachable_copy "$1")
[[ -z ${3-} ]] || libc_texts "$3"
# A static glibc (LUMADJUST_STATIC) must give argp's help, usage and version
# and strerror's text as the shared one does: the cases below run on
# whichever build this is, and say which.
elf=$tool
! emulated "$tool" || elf=${tool%/*}/target/${tool##*/}
if dynamically_linked "$elf"; then
  echo "lumadjust under test: $1, linked against the shared libc"
else
  echo "lumadjust under test: $1, statically linked"
fi
read -ra wrapper <<<"${LUMADJUST_TEST_WRAPPER-}"
feeders=() bound=()
cleanup_() { kill "${feeders[@]}" 2>/dev/null; umount "${bound[@]}" 2>/dev/null; }
scratch_dir

# A value file without end must not make the tool grow: each run is held to
# a small address space and a few seconds.  AddressSanitizer's shadow alone
# needs terabytes of address space, so an instrumented build is held by its
# own limit on resident memory instead.
if LC_ALL=C grep -qa __asan_init "$elf"; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=256
  limit=(timeout 20)
elif emulated "$tool"; then
  # qemu-user alone needs some 270 MiB of address space to start.
  limit=(timeout 20 prlimit --as=$((1 << 30)))
else
  limit=(timeout 20 prlimit --as=$((256 << 20)))
fi
# Whatever the test runner ignores, a closed pipe must end the tool as it
# ends any other.
limit+=(env --default-signal=PIPE)

# A pipe whose reader is gone, for standard output.
mkfifo "$scratch/pipe"
exec {reader}<>"$scratch/pipe" {gone_pipe}>"$scratch/pipe"
exec {reader}<&-

case $kind in
  root) ;;
  nobody)
    if ! why=$("${as_outsider[@]}" true 2>&1); then
      skip "cannot drop to an unprivileged user in this namespace (${why})"
    fi ;;
  faults) command -v strace >/dev/null || skip "strace is not installed" ;;
  *) echo "unknown kind of case: $kind" >&2; exit 2 ;;
esac

# A value file as a table cell gives it: "none" (absent), "empty" (no bytes),
# a line of text or "bare:TEXT", TEXT without a line end, each optionally
# with ":MODE" (so "bare:400" is "bare" of mode 400: "bare:400:0644" is
# 400 without its line end); "big:TEXT", TEXT at the
# start of a file of 3 GiB; or a file without end:
# "zero" (/dev/zero bound over it) or "endless:TEXT" (a pipe that gives TEXT
# and then NUL bytes for ever).
seed() {
  local path=$1 cell=$2 mode=
  if [[ $cell =~ ^(.*):([0-7]{3,4})$ ]]; then
    cell=${BASH_REMATCH[1]} mode=${BASH_REMATCH[2]}
  fi
  if [[ " ${bound[*]} " == *" $path "* ]]; then
    umount "$path"
    bound=("${bound[@]/"$path"/}")
  fi
  rm -f "$path"
  case $cell in
    none) return ;;
    empty) : >"$path" ;;
    bare:*) printf '%b' "${cell#bare:}" >"$path" ;;
    # TEXT at the start of a sparse file past 2 GiB (32-bit offsets).
    big:*) printf '%b\n' "${cell#big:}" >"$path" && truncate -s 3G "$path" ;;
    zero) : >"$path" && mount --bind /dev/zero "$path" && bound+=("$path"); return ;;
    endless:*)
      mkfifo "$path"
      { printf '%b' "${cell#endless:}" && exec cat /dev/zero; } 2>/dev/null >"$path" &
      feeders+=($!)
      return ;;
    *) printf '%b\n' "$cell" >"$path" ;;
  esac
  # An old time stamp tells a write of the same value from no write.
  touch -d "@$seeded_time" "$path"
  [[ -z $mode ]] || chmod "$mode" "$path"
}

# The brightness file after the run: "-" untouched (same bytes, same time
# stamp; a file without end still in place), "none" still absent, "empty",
# or the one line it was written with.
brightness_is() {
  local cell=$1 seeded=$2 untouched
  case $seeded in
    zero) [[ $cell == - && -c $level_path ]]; return ;;
    endless:*) [[ $cell == - && -p $level_path ]]; return ;;
  esac
  untouched=$([[ $(stat -c %Y "$level_path" 2>/dev/null) == "$seeded_time" ]] && echo yes)
  case $cell in
    -) [[ $untouched ]] && cmp -s "$level_path" "$scratch/seeded" ;;
    none) [[ ! -e $level_path ]] ;;
    empty) [[ -f $level_path && ! -s $level_path ]] ;;
    *) [[ ! $untouched ]] && cmp -s "$level_path" <(printf '%s\n' "$cell") ;;
  esac
}

# The descriptors of the device files that an open returned and no close
# was called for, from an strace log.  Only argp's own exits (help, usage,
# version) leave the level's, unlocked, to the kernel.
unclosed() {
  sed -nE 's/^(open|openat)\(.*\) = ([0-9]+).*/open \2/p; s/^close\(([0-9]+)\).*/close \1/p' "$1" |
    awk '$1 == "open" { open[$2] = 1 } $1 == "close" { delete open[$2] } END { for (fd in open) print fd }'
}

# The tool's stdout on a terminal: the slave of a pty that script(1) made,
# its stderr into a file.  "hung-up": the master is closed before the tool
# starts (SIGHUP ignored, as a shell's nohup leaves it), so every write to
# the terminal fails; otherwise what it shows, without the CR of each line
# end.  The status comes back through a FIFO, since script itself may be
# gone, and is on_pty's own.
on_pty() { # hung-up|live COMMAND...
  local how=$1 got
  shift
  rm -f "$scratch/status"
  mkfifo "$scratch/status"
  # In a subshell of its own, which says "Killed" of script on its own
  # stderr, not on this test's, which autopkgtest takes for a failure.
  # shellcheck disable=SC2016
  (SHELL=/bin/bash script -q -c "exec $(printf '%q ' bash -c '
    trap "" HUP
    how=$1 scratch=$2
    shift 2
    if [[ $how == hung-up ]]; then
      kill -KILL $PPID
      while [[ -t 1 ]]; do sleep 0.01; done
    else
      stty -onlcr
    fi
    "$@" 2>"$scratch/err"
    echo $? >"$scratch/status"' pty "$how" "$scratch" "$@")" /dev/null
    :) </dev/null >"$scratch/out" 2>/dev/null &
  got=$(timeout 30 cat "$scratch/status")
  wait
  [[ $got =~ ^[0-9]+$ ]] || { echo "no status: script(1) never ran the command" >>"$scratch/err"; got=255; }
  return "$got"
}

# One row, its cells taken apart by case_cells.
run_case() {
  local -a wrap=() hidden=() traced=(-P "$max_path" -P "$level_path")
  local library got problems=() fds
  seed "$max_path" "$max"
  seed "$level_path" "$case_level"
  if [[ -f $level_path ]]; then cp -p "$level_path" "$scratch/seeded"; fi
  [[ $case_who == root ]] || wrap=("${as_outsider[@]}")
  case $environment in
    -) ;;
    # No libsystemd to load: each copy of it reads as empty for this run.
    'no libsystemd')
      mapfile -t hidden < <(ldconfig -p | sed -n 's/^\tlibsystemd\.so\.0 .* => //p')
      for library in "${hidden[@]}"; do mount --bind /dev/null "$library"; done ;;
    # Output that runs away stops at 1 MiB.
    *=*) wrap+=(prlimit --fsize=$((1 << 20)) env "$environment") ;;
    *) echo "unknown environment: $environment" >&2; exit 2 ;;
  esac
  if [[ $fault != - ]]; then
    # strace finds the terminal's own name.
    [[ $stdio != *pty ]] || traced+=(-P /dev/stdout --quiet=path-resolution)
    wrap+=(strace -o "$scratch/trace" "${traced[@]}" -e 'trace=?open,openat,close,read,pread64,write,flock')
    [[ $fault == traced ]] || wrap+=(-e "inject=$fault")
  fi
  : >"$scratch/out"
  local -a command=("${limit[@]}" "${wrap[@]}" "${wrapper[@]}" "$tool" "${case_argv[@]}")
  case $stdio in
    -) "${command[@]}" >"$scratch/out" 2>"$scratch/err" ;;
    '>full') "${command[@]}" >/dev/full 2>"$scratch/err" ;;
    '>closed') "${command[@]}" >&- 2>"$scratch/err" ;;
    '>gone') "${command[@]}" >&"$gone_pipe" {gone_pipe}>&- 2>"$scratch/err" ;;
    '<closed') "${command[@]}" <&- >"$scratch/out" 2>"$scratch/err" ;;
    '>pty') on_pty live "${command[@]}" ;;
    '>hung-up pty') on_pty hung-up "${command[@]}" ;;
    *) echo "unknown stdio: $stdio" >&2; exit 2 ;;
  esac
  got=$?
  for library in "${hidden[@]}"; do umount "$library"; done
  kill "${feeders[@]}" 2>/dev/null
  feeders=()
  judge_case "$got" "$scratch/out" "$scratch/err"
  brightness_is "$case_after" "$case_level" || problems+=("brightness file: $(od -c "$level_path" 2>&1 | head -3)")
  if [[ $fault != - ]]; then
    fds=$(unclosed "$scratch/trace")
    [[ -z $fds ]] || problems+=("device file descriptors never closed: $fds")
  fi
  case_verdict "${problems[@]}"
}

# A row is the cells of every table of cases (case_cells in init.sh), who
# being root or nobody (an unprivileged user, for file modes), brightness
# and brightness after as seed and brightness_is read them; then the
# maximum file as seed reads it, and three cells that say how the tool runs:
#   stdio        - (stdout and stderr into files), or stdout:
#                >full (/dev/full), >closed, >gone (a pipe whose reader is
#                gone), >pty (a terminal), >hung-up pty (a terminal that has
#                hung up); or <closed, stdin closed
#   environment  -, NAME=VALUE set for the run, or "no libsystemd" (hidden)
#   fault        - (untraced), traced (strace, nothing injected), or what
#                strace injects (its inject= expression) into the calls on
#                the device files, and on stdout when it is a terminal
# The kind a row belongs to is "faults" when it has a fault, else its who.
# A long bug address (Arch's) wraps argp's last line of --help after "to".
# name | brightness | arguments | status | stdout | stderr | brightness after | who | max | stdio | environment | fault
cases() {
  # --help exactly as tests/help.txt has it, with argp's own texts as this
  # libc's argp words them, each line end a "?" of the glob, so that the
  # cell stays on its row; the bug address ends it, wrapped or not.
  local help_laid_out help_text
  help_text=$(sed -e "s|{help_doc}|$help_doc|" -e "s|{usage_doc}|$usage_doc|" -e "s|{version_doc}|$version_doc|" \
    "$root/tests/help.txt")
  help_laid_out="~$(literal "$help_text" | tr '\n' '?')?Report bugs to?*."
  cat <<TABLE
typical raise, verbose             | 400 | -i 50 -v                 | 0 | $(report 50 -1 -1 900 450) | | 450 | root | 900 | - | - | -
no options reads only              | 400 |                          | 0 | | | - | root | 900 | - | - | -
verbose alone reports, writes not  | 400 | -v                       | 0 | $(report -1 -1 -1 900 400) | | - | root | 900 | - | - | -
lower                              | 400 | -d 150                   | 0 | | | 250 | root | 900 | - | - | -
set                                | 400 | -s 700                   | 0 | | | 700 | root | 900 | - | - | -
long option with equals sign       | 400 | --inc=25 --verbose       | 0 | $(report 25 -1 -1 900 425) | | 425 | root | 900 | - | - | -
long option, argument next word    | 400 | --dec 10                 | 0 | | | 390 | root | 900 | - | - | -
short option, argument joined      | 400 | -s700                    | 0 | | | 700 | root | 900 | - | - | -
set to 0                           | 400 | --set 0                  | 0 | | | 0 | root | 900 | - | - | -
set above the maximum              | 400 | -s 5000                  | 0 | | | 900 | root | 900 | - | - | -
lower past 0                       | 400 | -d 401                   | 0 | | | 0 | root | 900 | - | - | -
raise past the maximum             | 400 | -i 2147483647 -v         | 0 | $(report 2147483647 -1 -1 900 900) | | 900 | root | 900 | - | - | -
raise by 0 still writes            | 400 | -i 0                     | 0 | | | 400 | root | 900 | - | - | -
lower by 0 still writes            | 400 | -d 0                     | 0 | | | 400 | root | 900 | - | - | -
set to the present level writes    | 400 | -s 400                   | 0 | | | 400 | root | 900 | - | - | -
change cancelled by the clamp      | 900 | -i 5                     | 0 | | | 900 | root | 900 | - | - | -
negative amount is ignored         | 400 | -d -3 -v                 | 0 | $(report -1 -3 -1 900 400) | | - | root | 900 | - | - | -
negative set is ignored            | 400 | -s -5                    | 0 | | | - | root | 900 | - | - | -
maximum of 0                       | 0   | -s 7 -v                | 0 | $(report -1 -1 7 0 0) | | 0 | root | 0 | - | - | -
maximum of 0, raise                | 0   | -i 1                   | 0 | | | 0 | root | 0 | - | - | -
level above the maximum, no change | 1000 | -v                      | 0 | $(report -1 -1 -1 900 900) | | - | root | 900 | - | - | -
last of one option wins            | 400 | -i 5 -i 7                | 0 | | | 407 | root | 900 | - | - | -
verbose twice                      | 400 | -v -v -i 1               | 0 | $(report 1 -1 -1 900 401) | | 401 | root | 900 | - | - | -
an amount of -1 looks not given    | 400 | --inc=-1 --dec=4 -v      | 0 | $(report -1 4 -1 900 396) | | 396 | root | 900 | - | - | -
value files with text after        | +400 apples | -i 1     | 0 | | | 401 | root | 900 nits | - | - | -
long line in a value file         | $(printf '0%.0s' {1..300})400 | -i 1 | 0 | | | 401 | root | 900 | - | - | -
maximum file beyond 2 GiB          | 400 | -i 5 -v            | 0 | $(report 5 -1 -1 900 405) | | 405 | root | big:900 | - | - | -
maximum file without end (/dev/zero) | 400 | -s 7 -v           | 0 | $(report -1 -1 7 0 0) | | 0 | root | zero | - | - | -
brightness file without end        | zero | -v                      | 0 | $(report -1 -1 -1 900 0) | | - | root | 900 | - | - | -
maximum from a pipe that never ends | 400 | -i 500 -v | 0 | $(report 500 -1 -1 650 650) | | 650 | root | endless:  650 nits | - | - | -
a level without its line end, after a pipe | bare:400:0644 | -v | 0 | $(report -1 -1 -1 900 400) | | - | root | endless:900 | - | - | -
brightness from a pipe without end | endless:+42 | -v               | 0 | $(report -1 -1 -1 900 42) | | - | root | 900 | - | - | -
blanks, then no end                | 400 | -i 5            | 0 | | | 0 | root | endless: \t | - | - | -
endless digits saturate            | 400 | -i 5 -v | 0 | $(report 5 -1 -1 2147483647 405) | | 405 | root | endless:$(printf '9%.0s' {1..5000})x | - | - | -
endless negative digits            | endless:-$(printf '7%.0s' {1..5000}); | -s 5 | 1 | | | - | root | 900 | - | - | -
value file of letters reads as 0   | 400 | -i 1 -v                  | 0 | $(report 1 -1 -1 0 0) | | 0 | root | abc | - | - | -
maximum beyond 32 bits saturates   | 400 | -s 4294967295 -v | 0 | $(report -1 -1 2147483647 2147483647 2147483647) | | 2147483647 | root | 4294967296 | - | - | -
maximum beyond 64 bits saturates   | 7 | -v     | 0 | $(report -1 -1 -1 2147483647 7) | | - | root | 99999999999999999999 | - | - | -
set beyond 32 bits is the maximum  | 400 | -s 4294967295            | 0 | | | 900 | root | 900 | - | - | -
raise beyond 32 bits is the maximum | 400 | -i 4294967296           | 0 | | | 900 | root | 900 | - | - | -
lower beyond 32 bits is 0          | 400 | -d 4294967296 -v         | 0 | $(report -1 2147483647 -1 900 0) | | 0 | root | 900 | - | - | -
negative beyond 32 bits is ignored | 400 | -s -4294967297 -v        | 0 | $(report -1 -1 -2147483648 900 400) | | - | root | 900 | - | - | -
empty first line reads as 0        | 400 | -s 3 -v              | 0 | $(report -1 -1 3 0 0) | | 0 | root | \n5 | - | - | -
only the first line counts         | 400 | -s 750 -v        | 0 | $(report -1 -1 750 700 700) | | 700 | root | 700\n800 | - | - | -
a first line of blanks reads as 0  | 400 | -i 1              | 0 | | | 0 | root | ' \t'\n5 | - | - | -
every C blank before the number    | 400 | -s 700 -v      | 0 | $(report -1 -1 700 650 650) | | 650 | root | \t\v\f\r 650 | - | - | -
a blank ends the number            | 400 | -s 20 -v             | 0 | $(report -1 -1 20 12 12) | | 12 | root | 12 34 | - | - | -
the characters beside the digits end the number | 400/ | -v     | 0 | $(report -1 -1 -1 900 400) | | - | root | 900: | - | - | -
device files on descriptor 0       | 400 | -i 5 -v                  | 0 | $(report 5 -1 -1 900 405) | | 405 | root | 900 | <closed | - | -
a NUL ends the number              | 400 | -s 20 -v          | 0 | $(report -1 -1 20 12 12) | | 12 | root | 12\x0034 | - | - | -
two signs read as 0                | 400 | -s 3                   | 0 | | | 0 | root | +-5 | - | - | -
a blank after the sign reads as 0  | 400 | -s 3                 | 0 | | | 0 | root | '- 5' | - | - | -
a sign alone reads as 0            | 400 | -s 3                     | 0 | | | 0 | root | - | - | - | -
device absent                      | none | -i 5                   | 1 | | $no_max | none | root | none | - | - | -
device absent, help                | none | --help                 | 1 | | $no_max | none | root | none | - | - | -
device absent, version             | none | --version              | 1 | | $no_max | none | root | none | - | - | -
brightness file absent             | none | -v                      | 1 | | $no_level | none | root | 900 | - | - | -
empty maximum file                 | 400 | -i 5                   | 1 | | | - | root | empty | - | - | -
empty brightness file              | empty | -i 5                   | 1 | | | empty | root | 900 | - | - | -
negative maximum                   | 400 | -i 5                      | 1 | | | - | root | -5 | - | - | -
negative level                     | -1 | -s 5                      | 1 | | | - | root | 900 | - | - | -
level below 32 bits is negative    | -4294967296 | -s 5             | 1 | | | - | root | 900 | - | - | -
raise, then lower                  | 400 | -i 5 -d 3                | 1 | $exclusive | | - | root | 900 | - | - | -
lower, then raise                  | 400 | -d 3 -i 5                | 1 | $exclusive | | - | root | 900 | - | - | -
set, then lower                    | 400 | -s 3 --dec=5             | 1 | $exclusive | | - | root | 900 | - | - | -
lower, then set                    | 400 | -d 3 -s 5                | 1 | $exclusive | | - | root | 900 | - | - | -
raise, then set                    | 400 | -i 5 --set=3             | 1 | $exclusive | | - | root | 900 | - | - | -
set, then raise                    | 400 | -s 3 -i 5                | 1 | $exclusive | | - | root | 900 | - | - | -
lower by 0 and raise               | 400 | -d 0 -i 5                | 1 | $exclusive | | - | root | 900 | - | - | -
exclusion before conversion        | 400 | -i 5 -s x                | 1 | $exclusive | | - | root | 900 | - | - | -
negative amount still excludes     | 400 | -i -5 -d 3               | 1 | $exclusive | | - | root | 900 | - | - | -
no digits                          | 400 | -s x                     | 1 | | $no_digits | - | root | 900 | - | - | -
empty argument                     | 400 | -s ''                    | 1 | | $no_digits | - | root | 900 | - | - | -
trailing letters                   | 400 | -s 12x                   | 1 | $non_digit | | - | root | 900 | - | - | -
trailing blank                     | 400 | -s '12 '                 | 1 | $non_digit | | - | root | 900 | - | - | -
leading blanks                     | 400 | -s '  12'                | 0 | | | 12 | root | 900 | - | - | -
a line end after the number        | 400 | -s $'12\n'              | 1 | $non_digit | | - | root | 900 | - | - | -
hexadecimal is no number           | 400 | -s 0x10                  | 1 | $non_digit | | - | root | 900 | - | - | -
an exponent is no number           | 400 | -s 1e3                   | 1 | $non_digit | | - | root | 900 | - | - | -
a blank alone has no digits        | 400 | -s ' '                   | 1 | | $no_digits | - | root | 900 | - | - | -
a sign alone has no digits         | 400 | -s +                     | 1 | | $no_digits | - | root | 900 | - | - | -
the 64-bit top is the maximum      | 400 | -s 9223372036854775807 -v | 0 | $(report -1 -1 2147483647 900 900) | | 900 | root | 900 | - | - | -
the 64-bit bottom is ignored       | 400 | -s -9223372036854775808 -v | 0 | $(report -1 -1 -2147483648 900 400) | | - | root | 900 | - | - | -
just past the 64-bit top           | 400 | -s 9223372036854775808   | 1 | | $out_of_range | - | root | 900 | - | - | -
just past the 64-bit bottom        | 400 | -s -9223372036854775809  | 1 | | $out_of_range | - | root | 900 | - | - | -
plus sign                          | 400 | -s +5                    | 0 | | | 5 | root | 900 | - | - | -
beyond 64 bits                     | 400 | -s 99999999999999999999  | 1 | | $out_of_range | - | root | 900 | - | - | -
positional argument                | 400 | -i 5 up                  | 64 | | ~Usage: lumadjust \[OPTION...\]* | - | root | 900 | - | - | -
unknown option                     | 400 | --brighter               | 64 | | ~*$(literal "$unknown_option")* | - | root | 900 | - | - | -
missing option argument            | 400 | -i                       | 64 | | ~*$(literal "$missing_argument")* | - | root | 900 | - | - | -
help                               | 400 | --help                   | 0 | ~Usage: lumadjust \[OPTION...\]*lumadjust -- Read, set, increment, or decrement the backlight on Intel graphics*--inc=INT*Increment*Report bugs to?[<h]*. | | - | root | 900 | - | - | -
help, laid out exactly as argp lays it out | 400 | --help         | 0 | $help_laid_out | | - | root | 900 | - | - | -
short help                         | 400 | '-?'                     | 0 | ~Usage: lumadjust*--verbose*Produce verbose output* | | - | root | 900 | - | - | -
usage                              | 400 | --usage                  | 0 | ~Usage: lumadjust*--dec=INT*--inc=INT*--set=INT*--verbose* | | - | root | 900 | - | - | -
usage, argp's layout variable ignored | 400 | --usage            | 0 | ~Usage: lumadjust \[-v?V\] \[-d INT\] \[-i INT\] \[-s INT\] \[--dec=INT\] \[--inc=INT\]*            \[--set=INT\]* | | - | root | 900 | - | ARGP_HELP_FMT=usage-indent=100000 | -
help, argp's layout variable ignored | 400 | --help              | 0 | ~Usage: lumadjust \[OPTION...\]*  -i, --inc=INT              Increment*Report bugs to?[<h]*. | | - | root | 900 | - | ARGP_HELP_FMT=rmargin=0 | -
usage error, layout variable ignored | 400 | -i 5 x              | 64 | | ~Usage: lumadjust \[OPTION...\]*$(literal "$see_help") | - | root | 900 | - | ARGP_HELP_FMT=rmargin=0 | -
help, a huge option column ignored   | 400 | --help              | 0 | ~Usage: lumadjust \[OPTION...\]*  -v, --verbose              Produce verbose output*Report bugs to?[<h]*. | | - | root | 900 | - | ARGP_HELP_FMT=opt-doc-col=2147483647 | -
version                            | 400 | --version                | 0 | lumadjust $version\n | | - | root | 900 | - | - | -
short version                      | 400 | -V                       | 0 | lumadjust $version\n | | - | root | 900 | - | - | -
read-only brightness file          | 400:0444 | -i 5 -v             | 1 | $refused$(report 5 -1 -1 900 405) | $no_level | - | nobody | 900 | - | - | -
read-only file, no libsystemd      | 400:0444 | -i 5                | 1 | $refused | $no_level | - | nobody | 900 | - | no libsystemd | -
read-only file, no change asked    | 400:0444 | -v                  | 0 | $(report -1 -1 -1 900 400) | | - | nobody | 900 | - | - | -
writable brightness file           | 400:0666 | -i 5                | 0 | | | 405 | nobody | 900 | - | - | -
unreadable maximum file            | 400 | -i 5               | 1 | | $no_max | - | nobody | 900:0200 | - | - | -
unreadable brightness file         | 400:0200 | -i 5               | 1 | | $no_level | - | nobody | 900 | - | - | -
device refuses the value (EINVAL)  | 400 | -i 5                     | 1 | $refused | | empty | root | 900 | - | - | write:error=EINVAL
device fails the write (EIO)       | 400 | -s 10 -v                 | 1 | $refused$(report -1 -1 10 900 10) | | empty | root | 900 | - | - | write:error=EIO
device takes part of the value     | 400 | -s 123                   | 1 | $refused | | empty | root | 900 | - | - | write:retval=1
device fails the close (EIO)       | 400 | -i 5 -v                  | 1 | $refused$(report 5 -1 -1 900 405) | | 405 | root | 900 | - | - | close:error=EIO:when=2
a failed close of the maximum is no matter | 400 | -i 5             | 0 | | | 405 | root | 900 | - | - | close:error=EIO:when=1
a failed close of the lock is no matter | 400 | -i 5 -v           | 0 | $(report 5 -1 -1 900 405) | | 405 | root | 900 | - | - | close:error=EIO:when=3
every device file opened is closed | 400 | -i 5 -v                  | 0 | $(report 5 -1 -1 900 405) | | 405 | root | 900 | - | - | traced
every file closed, level refused   | 400 | -i 5                     | 1 | $refused | | empty | root | 900 | - | - | write:error=EPERM
a lock the kernel cannot give makes no change | 400 | -i 5 -v  | 1 | | $busy | - | root | 900 | - | - | flock:error=ENOLCK
a file found empty whose lock the kernel cannot give has no level | empty | -i 5 | 1 | | | empty | root | 900 | - | - | flock:error=ENOLCK
a read interrupted by a signal is retried | 400 | -i 5 -v         | 0 | $(report 5 -1 -1 900 405) | | 405 | root | 900 | - | - | pread64:error=EINTR:when=1
an interrupted read, then set to 0 | 400 | -s 0                     | 0 | | | 0 | root | 900 | - | - | pread64:error=EINTR:when=1
an interrupted read, then no bytes | 400 | -i 5                   | 1 | | | - | root | empty | - | - | pread64:error=EINTR:when=1
a read that fails before the number ends | $(printf '0%.0s' {1..300})400 | -i 1 | 1 | | | - | root | 900 | - | - | pread64:error=EIO:when=3
a failed read under the lock goes on from the first | 400 | -i 5 | 0 | | | 405 | root | 900 | - | - | pread64:error=EIO:when=3
report into a full output          | 400 | -i 5 -v                  | 1 | | $full_at_first_line | 405 | root | 900 | >full | - | -
help into a full output            | 400 | --help                   | 1 | | $full_output | - | root | 900 | >full | - | -
full output, version               | 400 | --version                | 1 | | $full_at_first_line | - | root | 900 | >full | - | -
usage into a full output           | 400 | --usage                  | 1 | | $full_output | - | root | 900 | >full | - | -
message into a full output         | 400 | -s 12x                   | 1 | | $full_at_first_line | - | root | 900 | >full | - | -
nothing to write, full output      | 400 | -i 5                     | 0 | | | 405 | root | 900 | >full | - | -
refused write into a full output   | 400:0444 | -i 5                | 1 | | ${no_level}$full_output | - | nobody | 900 | >full | - | -
report into a closed output        | 400 | -s 20 -v                 | 1 | | $write_error: $bad_descriptor_text\n | 20 | root | 900 | >closed | - | -
help into a closed output          | 400 | -?                       | 1 | | $write_error: $bad_descriptor_text\n | - | root | 900 | >closed | - | -
nothing to write, closed output    | 400 | -d 5                     | 0 | | | 395 | root | 900 | >closed | - | -
report to a terminal               | 400 | -i 5 -v                  | 0 | $(report 5 -1 -1 900 405) | | 405 | root | 900 | >pty | - | -
report to a terminal that hung up  | 400 | -i 5 -v                  | 1 | | $write_error\n | 405 | root | 900 | >hung-up pty | - | -
a terminal's close fails after the report | 400 | -v              | 1 | $(report -1 -1 -1 900 400) | $write_error: $io_error_text\n | - | root | 900 | >pty | - | close:error=EIO:when=3
a terminal's close that finds it closed after the whole report | 400 | -v | 0 | $(report -1 -1 -1 900 400) | | - | root | 900 | >pty | - | close:error=EBADF:when=3
a quiet run's stdout, closed only where its libc buffers it from the start, fails its close | 400 | -i 5 | $quiet_close_status | | $quiet_close_error | 405 | root | 900 | >pty | - | close:error=EIO:when=4
report into a pipe without reader  | 400 | -i 5 -v                  | 141 | | | 405 | root | 900 | >gone | - | -
TABLE
}

# One row: skipped unless it is of this kind.
row() {
  local max stdio environment fault of
  case_cells "max stdio environment fault" "$@"
  of=$case_who
  [[ $fault == - ]] || of=faults
  [[ $of == "$kind" ]] || return 0
  # valgrind, for one, opens its log on the lowest free descriptor.
  if [[ $stdio == '>closed' && ${#wrapper[@]} -gt 0 ]]; then
    echo "left out under ${wrapper[0]}: $case_name (the wrapper's own files take the closed descriptor)"
    return 0
  fi
  run_case
}

table=$(cases) || broken "the table of cases cannot be made"
rows row <<<"$table"

# Memory running out at any point must never pass for success: from a limit
# where the run succeeds down to one where not even the loader can start,
# each run either makes its change and reports it, or exits other than 0
# with the level untouched, and with a message when the tool itself failed.
# Where the limit bites differs between builds, so all of them are tried,
# each with the address space laid out alike (setarch -R): randomised, the
# same limit may bite at another point from one run to the next.
# Instrumented and wrapped runs need memory of their own.
out_of_memory() {
  local kb got problems=() seen=()
  for ((kb = 400; kb >= 8; kb -= 8)); do
    seed "$max_path" 900
    seed "$level_path" 400
    cp -p "$level_path" "$scratch/seeded"
    # In a shell of its own, which says "Segmentation fault" of a loader that
    # crashes, on nothing that autopkgtest reads as the test's stderr.
    (setarch -R timeout 20 prlimit --data=$((kb << 10)) "$tool" -i 50 -v >"$scratch/out" 2>"$scratch/err"
      exit $?) 2>/dev/null
    got=$?
    if [[ $got == 0 ]]; then
      matches "$scratch/out" "$(report 50 -1 -1 900 450)" && brightness_is 450 400 ||
        problems+=("limit $kb KiB: status 0, but stdout $(od -c "$scratch/out" | head -2), stderr $(head -c 200 "$scratch/err"), level $(cat "$level_path")")
    else
      brightness_is - 400 || problems+=("limit $kb KiB: status $got, and the level changed: $(cat "$level_path")")
      # The tool's own failure says why.  Below it, the loader gives up
      # (127), and a static glibc's start-up crashes before main (a signal),
      # as musl's loader does below some 30 KiB.
      ((got == 127 || got > 128)) || [[ -s $scratch/err ]] ||
        problems+=("limit $kb KiB: status $got without a word on stderr")
      seen+=("$kb:$got")
    fi
  done
  [[ ${#seen[@]} -gt 0 ]] || problems+=("no limit down to 8 KiB made the run fail: the sweep tried nothing")
  verdict "out of memory: a change is made and reported, or fails with a message (failed at ${seen[*]:0:3}...)" \
    "${problems[@]}"
}
if emulated "$tool"; then
  echo "left out under the emulator: out of memory (a limit bites the emulator before the tool)"
elif [[ $kind == root && ${#wrapper[@]} -eq 0 && ${#limit[@]} -gt 2 ]]; then
  out_of_memory
fi
summary
