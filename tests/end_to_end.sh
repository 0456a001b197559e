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

run_case() {
  local name=$1 max=$2 level=$3 args=$4 status=$5 out=$6 err=$7 after=$8 who=$9 stdio=${10} environment=${11}
  local fault=${12}
  local -a argv wrap=() hidden=() traced=(-P "$max_path" -P "$level_path")
  local library got problems=() fds
  eval "argv=($args)"
  seed "$max_path" "$max"
  seed "$level_path" "$level"
  if [[ -f $level_path ]]; then cp -p "$level_path" "$scratch/seeded"; fi
  [[ $who == root ]] || wrap=("${as_outsider[@]}")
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
  local -a command=("${limit[@]}" "${wrap[@]}" "${wrapper[@]}" "$tool" "${argv[@]}")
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
  judge "$got" "$scratch/out" "$scratch/err" "$status" "$out" "$err"
  brightness_is "$after" "$level" || problems+=("brightness file: $(od -c "$level_path" 2>&1 | head -3)")
  if [[ $fault != - ]]; then
    fds=$(unclosed "$scratch/trace")
    [[ -z $fds ]] || problems+=("device file descriptors never closed: $fds")
  fi
  [[ ${#problems[@]} -eq 0 ]] || problems=("ran: lumadjust $args" "${problems[@]}")
  verdict "$name" "${problems[@]}"
}

# A row's last four cells say how the tool runs:
#   who          root, or nobody (an unprivileged user, for file modes)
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
# name | max | brightness | arguments | status | stdout | stderr | brightness after | who | stdio | environment | fault
cases() {
  # --help exactly as tests/help.txt has it, with argp's own texts as this
  # libc's argp words them, each line end a "?" of the glob, so that the
  # cell stays on its row; the bug address ends it, wrapped or not.
  local help_laid_out help_text
  help_text=$(sed -e "s|{help_doc}|$help_doc|" -e "s|{usage_doc}|$usage_doc|" -e "s|{version_doc}|$version_doc|" \
    "$root/tests/help.txt")
  help_laid_out="~$(literal "$help_text" | tr '\n' '?')?Report bugs to?*."
  cat <<TABLE
typical raise, verbose             | 900 | 400 | -i 50 -v                 | 0 | $(report 50 -1 -1 900 450) | | 450 | root | - | - | -
no options reads only              | 900 | 400 |                          | 0 | | | - | root | - | - | -
verbose alone reports, writes not  | 900 | 400 | -v                       | 0 | $(report -1 -1 -1 900 400) | | - | root | - | - | -
lower                              | 900 | 400 | -d 150                   | 0 | | | 250 | root | - | - | -
set                                | 900 | 400 | -s 700                   | 0 | | | 700 | root | - | - | -
long option with equals sign       | 900 | 400 | --inc=25 --verbose       | 0 | $(report 25 -1 -1 900 425) | | 425 | root | - | - | -
long option, argument next word    | 900 | 400 | --dec 10                 | 0 | | | 390 | root | - | - | -
short option, argument joined      | 900 | 400 | -s700                    | 0 | | | 700 | root | - | - | -
set to 0                           | 900 | 400 | --set 0                  | 0 | | | 0 | root | - | - | -
set above the maximum              | 900 | 400 | -s 5000                  | 0 | | | 900 | root | - | - | -
lower past 0                       | 900 | 400 | -d 401                   | 0 | | | 0 | root | - | - | -
raise past the maximum             | 900 | 400 | -i 2147483647 -v         | 0 | $(report 2147483647 -1 -1 900 900) | | 900 | root | - | - | -
raise by 0 still writes            | 900 | 400 | -i 0                     | 0 | | | 400 | root | - | - | -
lower by 0 still writes            | 900 | 400 | -d 0                     | 0 | | | 400 | root | - | - | -
set to the present level writes    | 900 | 400 | -s 400                   | 0 | | | 400 | root | - | - | -
change cancelled by the clamp      | 900 | 900 | -i 5                     | 0 | | | 900 | root | - | - | -
negative amount is ignored         | 900 | 400 | -d -3 -v                 | 0 | $(report -1 -3 -1 900 400) | | - | root | - | - | -
negative set is ignored            | 900 | 400 | -s -5                    | 0 | | | - | root | - | - | -
maximum of 0                       | 0   | 0   | -s 7 -v                  | 0 | $(report -1 -1 7 0 0) | | 0 | root | - | - | -
level above the maximum, no change | 900 | 1000 | -v                      | 0 | $(report -1 -1 -1 900 900) | | - | root | - | - | -
last of one option wins            | 900 | 400 | -i 5 -i 7                | 0 | | | 407 | root | - | - | -
verbose twice                      | 900 | 400 | -v -v -i 1               | 0 | $(report 1 -1 -1 900 401) | | 401 | root | - | - | -
an amount of -1 looks not given    | 900 | 400 | --inc=-1 --dec=4 -v      | 0 | $(report -1 4 -1 900 396) | | 396 | root | - | - | -
value files with text after        | 900 nits | +400 apples | -i 1     | 0 | | | 401 | root | - | - | -
long line in a value file         | 900 | $(printf '0%.0s' {1..300})400 | -i 1 | 0 | | | 401 | root | - | - | -
maximum file beyond 2 GiB          | big:900 | 400 | -i 5 -v            | 0 | $(report 5 -1 -1 900 405) | | 405 | root | - | - | -
maximum file without end (/dev/zero) | zero | 400 | -s 7 -v           | 0 | $(report -1 -1 7 0 0) | | 0 | root | - | - | -
brightness file without end        | 900 | zero | -v                      | 0 | $(report -1 -1 -1 900 0) | | - | root | - | - | -
maximum from a pipe that never ends | endless:  650 nits | 400 | -i 500 -v | 0 | $(report 500 -1 -1 650 650) | | 650 | root | - | - | -
a level without its line end, after a pipe | endless:900 | bare:400:0644 | -v | 0 | $(report -1 -1 -1 900 400) | | - | root | - | - | -
brightness from a pipe without end | 900 | endless:+42 | -v               | 0 | $(report -1 -1 -1 900 42) | | - | root | - | - | -
blanks, then no end                | endless: \t | 400 | -i 5            | 0 | | | 0 | root | - | - | -
endless digits saturate            | endless:$(printf '9%.0s' {1..5000})x | 400 | -i 5 -v | 0 | $(report 5 -1 -1 2147483647 405) | | 405 | root | - | - | -
endless negative digits            | 900 | endless:-$(printf '7%.0s' {1..5000}); | -s 5 | 1 | | | - | root | - | - | -
value file of letters reads as 0   | abc | 400 | -i 1 -v                  | 0 | $(report 1 -1 -1 0 0) | | 0 | root | - | - | -
maximum beyond 32 bits saturates   | 4294967296 | 400 | -s 4294967295 -v | 0 | $(report -1 -1 2147483647 2147483647 2147483647) | | 2147483647 | root | - | - | -
maximum beyond 64 bits saturates   | 99999999999999999999 | 7 | -v     | 0 | $(report -1 -1 -1 2147483647 7) | | - | root | - | - | -
set beyond 32 bits is the maximum  | 900 | 400 | -s 4294967295            | 0 | | | 900 | root | - | - | -
raise beyond 32 bits is the maximum | 900 | 400 | -i 4294967296           | 0 | | | 900 | root | - | - | -
lower beyond 32 bits is 0          | 900 | 400 | -d 4294967296 -v         | 0 | $(report -1 2147483647 -1 900 0) | | 0 | root | - | - | -
negative beyond 32 bits is ignored | 900 | 400 | -s -4294967297 -v        | 0 | $(report -1 -1 -2147483648 900 400) | | - | root | - | - | -
empty first line reads as 0        | \n5 | 400 | -s 3 -v              | 0 | $(report -1 -1 3 0 0) | | 0 | root | - | - | -
only the first line counts         | 700\n800 | 400 | -s 750 -v        | 0 | $(report -1 -1 750 700 700) | | 700 | root | - | - | -
a first line of blanks reads as 0  | ' \t'\n5 | 400 | -i 1              | 0 | | | 0 | root | - | - | -
every C blank before the number    | \t\v\f\r 650 | 400 | -s 700 -v      | 0 | $(report -1 -1 700 650 650) | | 650 | root | - | - | -
a blank ends the number            | 12 34 | 400 | -s 20 -v             | 0 | $(report -1 -1 20 12 12) | | 12 | root | - | - | -
the characters beside the digits end the number | 900: | 400/ | -v     | 0 | $(report -1 -1 -1 900 400) | | - | root | - | - | -
device files on descriptor 0       | 900 | 400 | -i 5 -v                  | 0 | $(report 5 -1 -1 900 405) | | 405 | root | <closed | - | -
a NUL ends the number              | 12\x0034 | 400 | -s 20 -v          | 0 | $(report -1 -1 20 12 12) | | 12 | root | - | - | -
two signs read as 0                | +-5 | 400 | -s 3                   | 0 | | | 0 | root | - | - | -
a blank after the sign reads as 0  | '- 5' | 400 | -s 3                 | 0 | | | 0 | root | - | - | -
a sign alone reads as 0            | - | 400 | -s 3                     | 0 | | | 0 | root | - | - | -
device absent                      | none | none | -i 5                   | 1 | | $no_max | none | root | - | - | -
device absent, help                | none | none | --help                 | 1 | | $no_max | none | root | - | - | -
device absent, version             | none | none | --version              | 1 | | $no_max | none | root | - | - | -
brightness file absent             | 900 | none | -v                      | 1 | | $no_level | none | root | - | - | -
empty maximum file                 | empty | 400 | -i 5                   | 1 | | | - | root | - | - | -
empty brightness file              | 900 | empty | -i 5                   | 1 | | | empty | root | - | - | -
negative maximum                   | -5 | 400 | -i 5                      | 1 | | | - | root | - | - | -
negative level                     | 900 | -1 | -s 5                      | 1 | | | - | root | - | - | -
level below 32 bits is negative    | 900 | -4294967296 | -s 5             | 1 | | | - | root | - | - | -
raise, then lower                  | 900 | 400 | -i 5 -d 3                | 1 | $exclusive | | - | root | - | - | -
lower, then raise                  | 900 | 400 | -d 3 -i 5                | 1 | $exclusive | | - | root | - | - | -
set, then lower                    | 900 | 400 | -s 3 --dec=5             | 1 | $exclusive | | - | root | - | - | -
lower, then set                    | 900 | 400 | -d 3 -s 5                | 1 | $exclusive | | - | root | - | - | -
raise, then set                    | 900 | 400 | -i 5 --set=3             | 1 | $exclusive | | - | root | - | - | -
set, then raise                    | 900 | 400 | -s 3 -i 5                | 1 | $exclusive | | - | root | - | - | -
lower by 0 and raise               | 900 | 400 | -d 0 -i 5                | 1 | $exclusive | | - | root | - | - | -
exclusion before conversion        | 900 | 400 | -i 5 -s x                | 1 | $exclusive | | - | root | - | - | -
negative amount still excludes     | 900 | 400 | -i -5 -d 3               | 1 | $exclusive | | - | root | - | - | -
no digits                          | 900 | 400 | -s x                     | 1 | | $no_digits | - | root | - | - | -
empty argument                     | 900 | 400 | -s ''                    | 1 | | $no_digits | - | root | - | - | -
trailing letters                   | 900 | 400 | -s 12x                   | 1 | $non_digit | | - | root | - | - | -
trailing blank                     | 900 | 400 | -s '12 '                 | 1 | $non_digit | | - | root | - | - | -
leading blanks                     | 900 | 400 | -s '  12'                | 0 | | | 12 | root | - | - | -
a line end after the number        | 900 | 400 | -s $'12\n'              | 1 | $non_digit | | - | root | - | - | -
hexadecimal is no number           | 900 | 400 | -s 0x10                  | 1 | $non_digit | | - | root | - | - | -
an exponent is no number           | 900 | 400 | -s 1e3                   | 1 | $non_digit | | - | root | - | - | -
a blank alone has no digits        | 900 | 400 | -s ' '                   | 1 | | $no_digits | - | root | - | - | -
a sign alone has no digits         | 900 | 400 | -s +                     | 1 | | $no_digits | - | root | - | - | -
the 64-bit top is the maximum      | 900 | 400 | -s 9223372036854775807 -v | 0 | $(report -1 -1 2147483647 900 900) | | 900 | root | - | - | -
the 64-bit bottom is ignored       | 900 | 400 | -s -9223372036854775808 -v | 0 | $(report -1 -1 -2147483648 900 400) | | - | root | - | - | -
just past the 64-bit top           | 900 | 400 | -s 9223372036854775808   | 1 | | $out_of_range | - | root | - | - | -
just past the 64-bit bottom        | 900 | 400 | -s -9223372036854775809  | 1 | | $out_of_range | - | root | - | - | -
plus sign                          | 900 | 400 | -s +5                    | 0 | | | 5 | root | - | - | -
beyond 64 bits                     | 900 | 400 | -s 99999999999999999999  | 1 | | $out_of_range | - | root | - | - | -
positional argument                | 900 | 400 | -i 5 up                  | 64 | | ~Usage: lumadjust \[OPTION...\]* | - | root | - | - | -
unknown option                     | 900 | 400 | --brighter               | 64 | | ~*$(literal "$unknown_option")* | - | root | - | - | -
missing option argument            | 900 | 400 | -i                       | 64 | | ~*$(literal "$missing_argument")* | - | root | - | - | -
help                               | 900 | 400 | --help                   | 0 | ~Usage: lumadjust \[OPTION...\]*lumadjust -- Read, set, increment, or decrement the backlight on Intel graphics*--inc=INT*Increment*Report bugs to?[<h]*. | | - | root | - | - | -
help, laid out exactly as argp lays it out | 900 | 400 | --help         | 0 | $help_laid_out | | - | root | - | - | -
short help                         | 900 | 400 | '-?'                     | 0 | ~Usage: lumadjust*--verbose*Produce verbose output* | | - | root | - | - | -
usage                              | 900 | 400 | --usage                  | 0 | ~Usage: lumadjust*--dec=INT*--inc=INT*--set=INT*--verbose* | | - | root | - | - | -
usage, argp's layout variable ignored | 900 | 400 | --usage            | 0 | ~Usage: lumadjust \[-v?V\] \[-d INT\] \[-i INT\] \[-s INT\] \[--dec=INT\] \[--inc=INT\]*            \[--set=INT\]* | | - | root | - | ARGP_HELP_FMT=usage-indent=100000 | -
help, argp's layout variable ignored | 900 | 400 | --help              | 0 | ~Usage: lumadjust \[OPTION...\]*  -i, --inc=INT              Increment*Report bugs to?[<h]*. | | - | root | - | ARGP_HELP_FMT=rmargin=0 | -
usage error, layout variable ignored | 900 | 400 | -i 5 x              | 64 | | ~Usage: lumadjust \[OPTION...\]*$(literal "$see_help") | - | root | - | ARGP_HELP_FMT=rmargin=0 | -
help, a huge option column ignored   | 900 | 400 | --help              | 0 | ~Usage: lumadjust \[OPTION...\]*  -v, --verbose              Produce verbose output*Report bugs to?[<h]*. | | - | root | - | ARGP_HELP_FMT=opt-doc-col=2147483647 | -
version                            | 900 | 400 | --version                | 0 | lumadjust $version\n | | - | root | - | - | -
short version                      | 900 | 400 | -V                       | 0 | lumadjust $version\n | | - | root | - | - | -
read-only brightness file          | 900 | 400:0444 | -i 5 -v             | 1 | $refused$(report 5 -1 -1 900 405) | $no_level | - | nobody | - | - | -
read-only file, no libsystemd      | 900 | 400:0444 | -i 5                | 1 | $refused | $no_level | - | nobody | - | no libsystemd | -
read-only file, no change asked    | 900 | 400:0444 | -v                  | 0 | $(report -1 -1 -1 900 400) | | - | nobody | - | - | -
writable brightness file           | 900 | 400:0666 | -i 5                | 0 | | | 405 | nobody | - | - | -
unreadable maximum file            | 900:0200 | 400 | -i 5               | 1 | | $no_max | - | nobody | - | - | -
unreadable brightness file         | 900 | 400:0200 | -i 5               | 1 | | $no_level | - | nobody | - | - | -
device refuses the value (EINVAL)  | 900 | 400 | -i 5                     | 1 | $refused | | empty | root | - | - | write:error=EINVAL
device fails the write (EIO)       | 900 | 400 | -s 10 -v                 | 1 | $refused$(report -1 -1 10 900 10) | | empty | root | - | - | write:error=EIO
device takes part of the value     | 900 | 400 | -s 123                   | 1 | $refused | | empty | root | - | - | write:retval=1
device fails the close (EIO)       | 900 | 400 | -i 5 -v                  | 1 | $refused$(report 5 -1 -1 900 405) | | 405 | root | - | - | close:error=EIO:when=2
a failed close of the maximum is no matter | 900 | 400 | -i 5             | 0 | | | 405 | root | - | - | close:error=EIO:when=1
a failed close of the lock is no matter | 900 | 400 | -i 5 -v           | 0 | $(report 5 -1 -1 900 405) | | 405 | root | - | - | close:error=EIO:when=3
every device file opened is closed | 900 | 400 | -i 5 -v                  | 0 | $(report 5 -1 -1 900 405) | | 405 | root | - | - | traced
every file closed, level refused   | 900 | 400 | -i 5                     | 1 | $refused | | empty | root | - | - | write:error=EPERM
a lock the kernel cannot give makes no change | 900 | 400 | -i 5 -v  | 1 | | $busy | - | root | - | - | flock:error=ENOLCK
a read interrupted by a signal is retried | 900 | 400 | -i 5 -v         | 0 | $(report 5 -1 -1 900 405) | | 405 | root | - | - | pread64:error=EINTR:when=1
an interrupted read, then set to 0 | 900 | 400 | -s 0                     | 0 | | | 0 | root | - | - | pread64:error=EINTR:when=1
an interrupted read, then no bytes | empty | 400 | -i 5                   | 1 | | | - | root | - | - | pread64:error=EINTR:when=1
a read that fails before the number ends | 900 | $(printf '0%.0s' {1..300})400 | -i 1 | 1 | | | - | root | - | - | pread64:error=EIO:when=3
a failed read under the lock goes on from the first | 900 | 400 | -i 5 | 0 | | | 405 | root | - | - | pread64:error=EIO:when=3
report into a full output          | 900 | 400 | -i 5 -v                  | 1 | | $full_at_first_line | 405 | root | >full | - | -
help into a full output            | 900 | 400 | --help                   | 1 | | $full_output | - | root | >full | - | -
full output, version               | 900 | 400 | --version                | 1 | | $full_at_first_line | - | root | >full | - | -
usage into a full output           | 900 | 400 | --usage                  | 1 | | $full_output | - | root | >full | - | -
message into a full output         | 900 | 400 | -s 12x                   | 1 | | $full_at_first_line | - | root | >full | - | -
nothing to write, full output      | 900 | 400 | -i 5                     | 0 | | | 405 | root | >full | - | -
refused write into a full output   | 900 | 400:0444 | -i 5                | 1 | | ${no_level}$full_output | - | nobody | >full | - | -
report into a closed output        | 900 | 400 | -s 20 -v                 | 1 | | $write_error: $bad_descriptor_text\n | 20 | root | >closed | - | -
help into a closed output          | 900 | 400 | -?                       | 1 | | $write_error: $bad_descriptor_text\n | - | root | >closed | - | -
nothing to write, closed output    | 900 | 400 | -d 5                     | 0 | | | 395 | root | >closed | - | -
report to a terminal               | 900 | 400 | -i 5 -v                  | 0 | $(report 5 -1 -1 900 405) | | 405 | root | >pty | - | -
report to a terminal that hung up  | 900 | 400 | -i 5 -v                  | 1 | | $write_error\n | 405 | root | >hung-up pty | - | -
a terminal's close fails after the report | 900 | 400 | -v              | 1 | $(report -1 -1 -1 900 400) | $write_error: $io_error_text\n | - | root | >pty | - | close:error=EIO:when=3
report into a pipe without reader  | 900 | 400 | -i 5 -v                  | 141 | | | 405 | root | >gone | - | -
TABLE
}

# One row: skipped unless it is of this kind.
row() { # NAME MAX LEVEL ARGS STATUS STDOUT STDERR AFTER WHO STDIO ENVIRONMENT FAULT
  local of=$9
  [[ ${12} == - ]] || of=faults
  [[ $of == "$kind" ]] || return 0
  # valgrind, for one, opens its log on the lowest free descriptor.
  if [[ ${10} == '>closed' && ${#wrapper[@]} -gt 0 ]]; then
    echo "left out under ${wrapper[0]}: $1 (the wrapper's own files take the closed descriptor)"
    return 0
  fi
  run_case "$@"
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
