#!/usr/bin/env bash
# On a machine that allows no mount namespace, every group that needs one
# reports itself skipped (77) with the reason, and under CI=true fails
# instead.  Such a machine is stood in for by an unshare that is refused.
#
#   tests/skip_under_ci.sh LUMADJUST SOURCE-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

tool=$(realpath "$1") source_dir=$(realpath "$2")
tests=$source_dir/tests
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat >"$scratch/bin/unshare" <<'REFUSED'
#!/bin/sh
echo "unshare: unshare failed: Operation not permitted" >&2
exit 1
REFUSED
chmod +x "$scratch/bin/unshare"

# A run refused its namespace: skipped, or failed under CI=true.
refused_namespace() { # NAME COMMAND
  local name=$1 ci got problems want said
  local -a argv
  read -ra argv <<<"$2"
  for ci in "" true; do
    CI=$ci PATH=$scratch/bin:$PATH "${argv[@]}" >"$scratch/out" 2>&1
    got=$? problems=()
    if [[ $ci == true ]]; then
      want=1 said="*FAIL: skipped under CI=true: *Operation not permitted*"
    else
      want=77 said="*skipped: *Operation not permitted*"
    fi
    [[ $got == "$want" ]] || problems+=("exit status $got, expected $want")
    # shellcheck disable=SC2053
    [[ $(cat "$scratch/out") == $said ]] || problems+=("output: $(head -3 "$scratch/out")")
    verdict "$name${ci:+, CI=true}" "${problems[@]}"
  done
}

# name | command
rows refused_namespace <<TABLE
tests/panel                  | $tests/panel true
end-to-end cases             | $tests/panel $tests/end_to_end.sh $tool root
udev rule                    | $tests/panel $tests/udev_rule.sh $tool $source_dir/udev/90-lumadjust-backlight.rules
TABLE

summary
