# Sourced by every test script, the check scripts and the tests/panel
# harness: the facts the tests share, one line per case, and the closing count.

passed=0 failed=0
# The root of the source tree.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# fail MESSAGE: ends a check script.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The device and the tool's messages, as the tests expect them: each written
# here once.  Texts are printf %b cells: "\n" is a line end.
panel=/sys/class/backlight/intel_backlight
max_path=$panel/max_brightness
level_path=$panel/brightness
open_failure() { printf '%s' "\nCould not open the file $1\n"; }
no_max=$(open_failure "$max_path")
no_level=$(open_failure "$level_path")
refused="Unable to set brightness.  Check permissions"
exclusive="Increment, Decrement and Set are mutually exclusive options\n"
no_digits="No digits were found\n"
non_digit="Non digit in decimal value\n"
write_error="lumadjust: write error"
busy="lumadjust: other changes kept the brightness busy; this one was not made\n"

# libc's and argp's own texts, which the tool passes on.  These are glibc's,
# as the Debian package has them where nothing computes them (autopkgtest);
# libc_texts PROGRAM puts in their place those of the libc and argp that
# PROGRAM (tests/libc_texts.cpp, built with the tool) was built with.
range_text="Numerical result out of range"
no_space_text="No space left on device"
bad_descriptor_text="Bad file descriptor"
io_error_text="Input/output error"
see_help="Try \`lumadjust --help' or \`lumadjust --usage' for more information."
help_doc="Give this help list" usage_doc="Give a short usage message" version_doc="Print program version"
unknown_option="unrecognized option '--brighter'"
missing_argument="option requires an argument -- 'i'"
first_line_written=no
# The tool's texts that hold libc's.
with_libc_texts() {
  out_of_range="strtol: $range_text\n"
  # Output lost to a full disk: glibc keeps a failed line buffered, and its
  # close says why; a libc that writes a first line of stdout at once (musl)
  # has seen the failure before, and the close has no reason left to give.
  full_output="$write_error: $no_space_text\n" full_at_first_line=$full_output
  [[ $first_line_written == no ]] || full_at_first_line="$write_error\n"
}
with_libc_texts
libc_texts() { # PROGRAM
  local assignments
  assignments=$("$1") || fail "$1 cannot tell libc's texts"
  eval "$assignments"
  "$1" --first-line >/dev/full && first_line_written=no || first_line_written=yes
  with_libc_texts
  echo "libc's texts as $1 has them: $range_text; $see_help; $help_doc; $unknown_option; first line written at once: $first_line_written"
}

# The version this tree builds, which --version must give (none in a guest,
# which has the tests alone).
version=$(sed -n 's/^project(lumadjust VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt" 2>/dev/null)

# A time no test run has: a file still bearing it was never written.
seeded_time=978307200

# rows FUNCTION [ARG...]: the one table reader.  Each line of standard input
# that is neither blank nor a comment is split at "|", each cell trimmed,
# and FUNCTION called with ARG... and the cells.
rows() {
  local line cell cells
  while IFS= read -r line; do
    [[ -z ${line//[[:space:]]/} || $line =~ ^[[:space:]]*# ]] && continue
    cells=()
    while IFS= read -r -d '|' cell; do cells+=("$(trim "$cell")"); done <<<"$line|"
    "$@" "${cells[@]}"
  done
}

# verdict NAME [PROBLEM...]: the case passed when no problem is given.
verdict() {
  local name=$1
  shift
  if [[ $# -eq 0 ]]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    printf '       %s\n' "$@"
  fi
}

# The closing line; false when a case failed or none ran at all.
summary() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 && $passed -gt 0 ]]
}

# trim TEXT: without the blanks around it, as a table cell is read.
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

# judge STATUS OUT ERR EXPECTED-STATUS EXPECTED-OUT EXPECTED-ERR: adds to the
# caller's problems what a run got wrong, OUT and ERR being the files its
# streams went to and the expected ones cells as `matches` reads them.
judge() {
  [[ $1 == "$4" ]] || problems+=("exit status $1, expected $4")
  matches "$2" "$5" || problems+=("stdout: $(od -c "$2" | head -5)")
  matches "$3" "$6" || problems+=("stderr: $(od -c "$3" | head -5)")
}

# literal TEXT: TEXT as a glob that matches it alone, for a "~" cell.
literal() { sed 's/[][\\*?]/\\&/g' <<<"$1"; }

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

report() { # INCREMENT DECREMENT SET MAX LEVEL: the verbose report, as a cell
  printf 'Increment:%s; Decrement:%s, Set:%s\\nMax Brightness = %s\\nCurrent Brightness = %s\\n' "$@"
}

# The unprivileged user the permission cases run as: root ignores file modes.
unprivileged_id=65534
as_outsider=(setpriv --reuid=$unprivileged_id --regid=$unprivileged_id --clear-groups)

# render_manual PAGE: the manual as text, one line per paragraph, without
# wrapping, hyphenation or overstriking.
render_manual() { groff -man -Tutf8 -rLL=2000n -rHY=0 -P-cbu "$1" 2>/dev/null; }

# What a completion offers for lumadjust, as words.
all_short='-? -V -v'
all_long='--help --usage --verbose --version'

# check NAME GOT EXPECTED: the case passed when GOT and EXPECTED hold the
# same words, in any order.
check() {
  local got expected
  got=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  if [[ $got == "$expected" ]]; then
    verdict "$1"
  else
    verdict "$1" "offered:  ${got:-nothing}" "expected: ${expected:-nothing}"
  fi
}

# zsh_specs COMPLETION: the option specs that the zsh completion hands to
# _arguments, one a line, as zsh itself expands them.
zsh_specs() { zsh -c 'function _arguments { print -rl -- "$@" }; source $1' zsh "$1" 2>&1; }

# new_namespaces: sets ns to the command that makes mount and network
# namespaces of this process's own (inside a user namespace for others than
# root), or skips where this machine allows none.
new_namespaces() {
  local why
  ns=(unshare --mount --net)
  [[ $EUID -eq 0 ]] || ns=(unshare --map-root-user --mount --net)
  command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
  why=$("${ns[@]}" true 2>&1) || skip "this machine refuses a namespace of its own (${ns[*]}: $why)"
}

# dynamically_linked ELF: true when ELF asks for a loader, and so for shared libraries.
dynamically_linked() { [[ $(LC_ALL=C readelf --program-headers "$1") == *"program interpreter"* ]]; }

# Copies the binary into the simulated panel's tmpfs, which every user can
# reach wherever the build tree lies, and prints the copy's path.
reachable_copy() {
  mkdir -p /sys/class/.under-test
  install -m 0755 "$1" /sys/class/.under-test/lumadjust
  echo /sys/class/.under-test/lumadjust
}

# tests/panel writes into this file the mount namespace it made.
panel_marker=/sys/class/.lumadjust-panel

# private_namespace [OUTER]: true when this process stands in a mount
# namespace of its own, made for it by the unshare that started it: not
# init's, not its parent's and not OUTER, the one it says it came from.
# Where another one cannot be read (from inside a user namespace), that
# comparison is left out: such a process has no rights on the host.
private_namespace() {
  local here other
  here=$(readlink /proc/self/ns/mnt) || return 1
  for other in "${1-}" "$(readlink /proc/1/ns/mnt 2>/dev/null)" "$(readlink "/proc/$PPID/ns/mnt" 2>/dev/null)"; do
    [[ $here != "$other" ]] || return 1
  done
}

# own_panel: true when /sys/class is the simulated panel that
# tests/panel made for this very namespace; otherwise prints why not.
# The real sysfs is never a tmpfs, and a namespace inherited from a caller
# is named by no marker.
own_panel() {
  local type here
  type=$(stat -f -c %T /sys/class 2>&1)
  [[ $type == tmpfs ]] || { echo "/sys/class is $type, not the simulated panel's tmpfs"; return 1; }
  here=$(readlink /proc/self/ns/mnt)
  [[ $(cat "$panel_marker" 2>/dev/null) == "$here" ]] ||
    { echo "/sys/class bears no marker of this mount namespace ($here)"; return 1; }
  [[ $here != "$(readlink /proc/1/ns/mnt 2>/dev/null)" ]] || { echo "this is init's mount namespace"; return 1; }
}

# require_own_panel: fails the test, before anything is written, unless it
# stands in its own simulated panel.  No variable or argument can stand in
# for this proof.
require_own_panel() {
  local why
  if ! why=$(own_panel); then
    echo "FAIL: refusing to write to /sys/class: $why"
    exit 1
  fi
}

# needs COMMAND...: skips unless each command is installed.
needs() {
  local command
  for command; do
    command -v "$command" >/dev/null || skip "$command is not installed (scripts/deps installs it)"
  done
}

# skip REASON: this machine cannot run the group.  ctest counts 77 as
# skipped; under LUMADJUST_CI=1, which .ci/run sets, a skip is a failure, so
# the project's CI never passes untested.  Not CI=true: hosted builders
# (Salsa CI) export that into package builds, where skips are expected.
skip() {
  if [[ ${LUMADJUST_CI-} == 1 ]]; then
    echo "FAIL: skipped under LUMADJUST_CI=1: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

# installed_files KIND PREFIX SOURCE-DIR BUILD-DIR NAME=DIR...: what
# SOURCE-DIR's tests/installed-files says KIND (install: `cmake --install`,
# package: the Debian package) puts under PREFIX, given the directories
# {NAME} as CMake takes them (below PREFIX, or absolute; empty: not
# installed): "PATH FROM" a line, sorted, PATH absolute and FROM the file of
# BUILD-DIR or SOURCE-DIR it copies.  Fails on a line it cannot read.
installed_files() {
  local kind=$1 prefix=$2 source=$3 build=$4 where path from rest pair
  shift 4
  while read -r where path from rest; do
    [[ -z $where || $where == '#'* ]] && continue
    if [[ ! $where =~ ^(both|install|package)$ || -z $from || -n $rest ]]; then
      echo "tests/installed-files: not WHERE PATH FROM: $where $path $from $rest" >&2
      return 1
    fi
    [[ $where == both || $where == "$kind" ]] || continue
    for pair in "$@"; do
      [[ $path != *"{${pair%%=*}}"* || -n ${pair#*=} ]] || continue 2
      path=${path//"{${pair%%=*}}"/${pair#*=}}
    done
    [[ $path == /* ]] || path=$prefix/$path
    from=${from//'{source}'/$source} from=${from//'{build}'/$build}
    if [[ $path$from == *[{}]* ]]; then
      echo "tests/installed-files: an unknown {name} in $path $from" >&2
      return 1
    fi
    echo "$path $from"
  done <"$source/tests/installed-files" | LC_ALL=C sort
}
