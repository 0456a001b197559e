# SPDX-License-Identifier: MIT
# Sourced by every test script, the check scripts and the tests/panel
# harness: the harness itself, one line per case and the closing count.
# The tool's own facts (paths, messages, what is installed) are facts.sh's.
#
# A test exits 0 when it passed, 1 when the tool did something wrong (FAIL),
# 77 when this machine cannot run it (skip), and 99 when the test itself is
# broken: its own setup failed, whatever the tool does (broken).

passed=0 failed=0 rows_run=0
# The root of the source tree.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# fail MESSAGE: ends a check script.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# broken MESSAGE...: ends a test whose own setup failed (a peer that never
# started, a fixture that cannot be written), which says nothing of the
# tool; each MESSAGE a line.
broken() {
  printf 'BROKEN: %s\n' "$@"
  exit 99
}

# scratch_dir: makes $scratch, the test's one scratch folder, removed on exit
# after cleanup_, which a test defines to stop what it started there.  By the
# test's own shell alone: bash runs the trap in a background subshell that a
# signal ends too (a watchdog killed once the run is done), which would take
# the folder from under the test.
cleanup_() { :; }
scratch_dir() {
  scratch=$(mktemp -d) || broken "mktemp -d made no scratch folder"
  trap '[[ $BASHPID != '"$BASHPID"' ]] || { cleanup_; rm -rf "$scratch"; }' EXIT
}

# rows FUNCTION [ARG...]: the one table reader.  Each line of standard input
# that is neither blank nor a comment is split at "|", each cell trimmed,
# and FUNCTION called with ARG... and the cells.  LUMADJUST_ONLY=REGEX runs
# only the rows whose first cell, the case's name, it matches; the test
# fails when it matches none.  Never under CI, which runs them all.
rows() {
  local line cell cells
  if [[ -n ${LUMADJUST_ONLY:-} && ${LUMADJUST_CI:-} == 1 ]]; then
    broken "LUMADJUST_ONLY=$LUMADJUST_ONLY would leave cases out under LUMADJUST_CI=1"
  fi
  while IFS= read -r line; do
    [[ -z ${line//[[:space:]]/} || $line =~ ^[[:space:]]*# ]] && continue
    cells=()
    while IFS= read -r -d '|' cell; do cells+=("$(trim "$cell")"); done <<<"$line|"
    [[ -z ${LUMADJUST_ONLY:-} || ${cells[0]} =~ $LUMADJUST_ONLY ]] || continue
    rows_run=$((rows_run + 1))
    "$@" "${cells[@]}"
  done
}

# A case of the tool's tables is a row of these cells, in this order, then
# the cells of its layer's own:
#
#   name | level | arguments | status | stdout | stderr | level after | who | own...
#
# level is the brightness before the run and level after what it is then,
# each as the layer writes and reads it; arguments are split as the shell
# splits a line.  case_cells "OWN..." CELL... takes a row apart: it sets
# case_name, case_level, case_args, case_argv, case_status, case_out,
# case_err, case_after and case_who, and each variable OWN names to its
# cell, in turn.  A row with more or fewer cells is a broken table.
case_cells() {
  local -a own
  local variable
  read -ra own <<<"$1"
  shift
  (($# == 8 + ${#own[@]})) || broken "case \"$1\": $# cells, where the table has $((8 + ${#own[@]}))"
  case_name=$1 case_level=$2 case_args=$3 case_status=$4 case_out=$5 case_err=$6 case_after=$7 case_who=$8
  eval "case_argv=($3)" || broken "case \"$1\": its arguments are no shell words: $3"
  shift 8
  for variable in "${own[@]}"; do
    printf -v "$variable" '%s' "$1"
    shift
  done
}

# judge_case STATUS OUT ERR: judge for the row's status, stdout and stderr.
judge_case() { judge "$1" "$2" "$3" "$case_status" "$case_out" "$case_err"; }

# case_verdict [PROBLEM...]: the row's verdict, which says how the tool ran
# when it failed.
case_verdict() {
  [[ $# -eq 0 ]] || set -- "ran: lumadjust $case_args, as $case_who" "$@"
  verdict "$case_name" "$@"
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
  [[ -z ${LUMADJUST_ONLY:-} || $rows_run -gt 0 ]] || verdict "LUMADJUST_ONLY=$LUMADJUST_ONLY matches a case" "it matches no row"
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

# Copies the binary into the simulated panel's tmpfs, which every user can
# reach wherever the build tree lies, and prints the copy's path.  A script
# that runs it under an emulator (a cross build's) has it in target/ beside
# it, and both are copied.
reachable_copy() {
  local target=${1%/*}/target/lumadjust
  mkdir -p /sys/class/.under-test
  install -m 0755 "$1" /sys/class/.under-test/lumadjust
  [[ ! -e $target ]] || install -D -m 0755 "$target" /sys/class/.under-test/target/lumadjust
  echo /sys/class/.under-test/lumadjust
}

# emulated COMMAND: true when COMMAND is a script that runs a cross build's
# binary, in target/ beside it, under its emulator.
emulated() { [[ -e ${1%/*}/target/${1##*/} ]]; }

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

# The tool's facts, beside this file wherever it lies (a guest has the two
# in one folder).
source "$(dirname "${BASH_SOURCE[0]}")/facts.sh"
