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
# shellcheck disable=SC2034 # the row's cells are its caller's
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

# The kernel guests' stand-in panel driver, lumadjust_panel.ko, keeps in
# its parameters how many updates it was given and the levels they were.  A
# guest sets driver_counts=1 so that a burst is judged by them too;
# elsewhere /sys/module is the host's, never to be read.
params=/sys/module/lumadjust_panel/parameters
driver_counts=
updates() { cat "$params/updates"; }

# Key repeat, as a held key or presses in quick succession make it.
# burst RUNS SPACING ARG...: RUNS runs of lumadjust ARG... from the level
# the brightness file has now, each through the command in the array
# presser (none, or the caller's way to run it), SPACING seconds apart; at
# 0 all at once, each waiting for its line on one pipe, so that all have
# started before any runs.  Sets burst_from and burst_level, the level
# before and after; made, how many exited 0; burst_ms, from the first start
# to the last end, and slowest_ms, the longest run; where the driver
# counts, writes and history, the updates it was given.
presser=()
# shellcheck disable=SC2034 # its figures are its callers'
burst() {
  local runs=$1 spacing=$2 i gate start before pids=()
  shift 2
  burst_runs=$runs
  burst_from=$(cat "$level_path")
  if [[ $driver_counts ]]; then
    echo >"$params/history"
    before=$(updates)
  fi
  rm -f "$scratch/gate" "$scratch"/run.* "$scratch"/took.* && mkfifo "$scratch/gate"
  exec {gate}<>"$scratch/gate"
  start=${EPOCHREALTIME/./}
  for ((i = 0; i < runs; i++)); do
    (read -r _ <&"$gate"
      exec {gate}<&-
      began=${EPOCHREALTIME/./}
      "${presser[@]}" "$tool" "$@" >"$scratch/run.$i" 2>&1
      echo "status $?" >>"$scratch/run.$i"
      echo $(((${EPOCHREALTIME/./} - began) / 1000)) >"$scratch/took.$i") &
    pids+=($!)
    if [[ $spacing != 0 ]]; then
      echo >&"$gate"
      sleep "$spacing"
    fi
  done
  if [[ $spacing == 0 ]]; then
    start=${EPOCHREALTIME/./}
    printf '\n%.0s' $(seq "$runs") >&"$gate"
  fi
  wait "${pids[@]}"
  burst_ms=$(((${EPOCHREALTIME/./} - start) / 1000))
  exec {gate}<&-
  slowest_ms=$(sort -n "$scratch"/took.* | tail -1)
  burst_level=$(cat "$level_path")
  made=$(cat "$scratch"/run.* | grep -cx 'status 0')
  if [[ $driver_counts ]]; then
    writes=$(($(updates) - before))
    history=$(cat "$params/history")
  fi
}

# account STEP [TEXT...]: adds to the caller's problems what the last burst
# got wrong.  Each run made its change in silence, or gave up saying it was
# busy or one of TEXT (escapes as printf's %b reads them, stdout and stderr
# in one); the level ends at its start plus STEP for each run made; and the
# driver was given each of those levels once, in turn, never stepping back.
# Sets dropped, how many gave up.  How many did is a figure, not a verdict:
# it depends on what the machine gives the runs.
account() {
  local step=$1 run text odd=$scratch/odd
  shift
  dropped=0
  : >"$odd"
  for run in "$scratch"/run.*; do
    [[ $(cat "$run") != 'status 0' ]] || continue
    for text in "$busy" "$@"; do
      if cmp -s "$run" <(printf '%bstatus 1\n' "$text"); then
        dropped=$((dropped + 1))
        continue 2
      fi
    done
    printf '%q\n' "$(head -c 200 "$run")" >>"$odd"
  done
  [[ ! -s $odd ]] || problems+=("runs that neither made their change in silence nor said why not: $(sort "$odd" | uniq -c)")
  ((made + dropped == burst_runs)) || problems+=("$made made and $dropped dropped of $burst_runs runs")
  [[ $burst_level == $((burst_from + step * made)) ]] ||
    problems+=("level $burst_level, expected $burst_from + $step x $made")
  if [[ $driver_counts ]]; then
    [[ $writes == "$made" ]] || problems+=("$writes updates reached the driver for $made runs that exited 0")
    [[ $history == "$(seq "$((burst_from + step))" "$step" "$((burst_from + step * made))" | paste -sd ' ')" ]] ||
      problems+=("the driver was given: $history")
  fi
}

# A caller that a service with 20 s of TimerSlackNSec= started: the press
# is its child, whose default slack is the 20 s too, so that a slack of 0
# (which brings the default back) stretches every timed wait as much.
# service_slack COMMAND... runs it so, with its status.
service_slack=(perl -e 'require "sys/syscall.ph"; syscall(&SYS_prctl, 29, 20_000_000_000, 0, 0, 0) == 0
  or die "prctl: $!"; my $pid = fork // die "fork: $!"; $pid or exec @ARGV or die "exec: $!";
  waitpid $pid, 0; exit($? & 127 ? 128 + ($? & 127) : $? >> 8)')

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
