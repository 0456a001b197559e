#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test this build has is in HACKING.md's table of what each proves, so
# that a test renamed or added without its line fails here, and the table
# names no test that no build has.
#
#   tests/tests_documented.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

source_dir=$1 build_dir=$2
# The first cells of the table's rows: `a`, `_b` (a's stem with b in place of
# its last word) or a glob such as `ReadSysFile.*`.
documented=()
while IFS= read -r cell; do
  last=
  for name in $(grep -o '`[^`]*`' <<<"$cell" | tr -d '`'); do
    [[ $name == _* && -n $last ]] && name=${last%_*}$name
    documented+=("$name")
    last=$name
  done
done < <(awk -F'|' '/^\| ctest name \|/ { inside = 1; next } inside && !/^\|/ { exit }
  inside && !/^\|---/ { print $2 }' "$source_dir/HACKING.md")
[[ ${#documented[@]} -gt 10 ]] || broken "HACKING.md has no table of the tests (${#documented[@]} names found)"

listed=$(ctest --test-dir "$build_dir" -N 2>&1) || broken "ctest -N: $listed"
# A name has no blanks; a disabled test's line ends in " (Disabled)".
mapfile -t tests < <(sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1/p' <<<"$listed")
[[ ${#tests[@]} -gt 10 ]] || broken "ctest -N lists ${#tests[@]} tests: $listed"

undocumented=()
for test in "${tests[@]}"; do
  found=
  for name in "${documented[@]}"; do
    # shellcheck disable=SC2053 # a documented name may be a glob
    [[ $test == $name ]] && { found=yes; break; }
  done
  [[ $found ]] || undocumented+=("$test")
done
# A name no build's test bears: not in tests/CMakeLists.txt, as it is or as
# a foreach makes it (end_to_end_${kind}).
stale=()
for name in "${documented[@]}"; do
  [[ $name == *[*.]* ]] && continue
  grep -qwF -- "$name" "$source_dir/tests/CMakeLists.txt" ||
    grep -qF -- "${name%_*}_\${" "$source_dir/tests/CMakeLists.txt" || stale+=("$name")
done
verdict "HACKING.md's table names each of the ${#tests[@]} tests of this build" \
  ${undocumented[@]:+"not in the table: ${undocumented[*]}"} ${stale[@]:+"in the table, in no build: ${stale[*]}"}
summary
