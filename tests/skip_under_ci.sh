#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a machine that allows no mount namespace, every group that needs one
# reports itself skipped (77) with the reason, and fails instead under
# LUMADJUST_CI=1 (the project's CI) alone: a hosted builder's CI=true, as a
# package build may inherit it, still skips.  Such a machine is stood in for by an unshare that is refused.
#
#   tests/skip_under_ci.sh LUMADJUST SOURCE-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

tool=$(realpath "$1") source_dir=$(realpath "$2")
tests=$source_dir/tests
scratch_dir
mkdir "$scratch/bin"
cat >"$scratch/bin/unshare" <<'REFUSED'
#!/bin/sh
echo "unshare: unshare failed: Operation not permitted" >&2
exit 1
REFUSED
chmod +x "$scratch/bin/unshare"

# A run refused its namespace: skipped, or failed under LUMADJUST_CI=1.
refused_namespace() { # NAME COMMAND
  local name=$1 setting got problems want said
  local -a argv
  read -ra argv <<<"$2"
  for setting in "" CI=true LUMADJUST_CI=1; do
    env -u CI -u LUMADJUST_CI $setting PATH="$scratch/bin:$PATH" "${argv[@]}" >"$scratch/out" 2>&1
    got=$? problems=()
    if [[ $setting == LUMADJUST_CI=1 ]]; then
      want=1 said="*FAIL: skipped under LUMADJUST_CI=1: *Operation not permitted*"
    else
      want=77 said="*skipped: *Operation not permitted*"
    fi
    [[ $got == "$want" ]] || problems+=("exit status $got, expected $want")
    # shellcheck disable=SC2053
    [[ $(cat "$scratch/out") == $said ]] || problems+=("output: $(head -3 "$scratch/out")")
    verdict "$name${setting:+, $setting}" "${problems[@]}"
  done
}

# name | command
rows refused_namespace <<TABLE
tests/panel                  | $tests/panel true
end-to-end cases             | $tests/panel $tests/end_to_end.sh $tool root
udev rule                    | $tests/panel $tests/udev_rule.sh $tool $source_dir/udev/90-lumadjust-backlight.rules
TABLE

summary
