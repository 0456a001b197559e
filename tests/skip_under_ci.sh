#!/usr/bin/env bash
# On a machine that allows no mount namespace, every group that needs one
# reports itself skipped (77) with the reason, and under CI=true fails
# instead.  Such a machine is stood in for by an unshare that is refused.
#
#   tests/skip_under_ci.sh LUMADJUST SOURCE-DIR RULE-FILE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

tool=$(realpath "$1") source_dir=$(realpath "$2") rule=$(realpath "$3")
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

# name | command
while IFS='|' read -r name command; do
  read -ra argv <<<"$command"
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
done <<TABLE
end-to-end cases|$tests/end_to_end.sh $tool root
udev rule|$tests/udev_rule.sh $tool $rule
options documented|$tests/options_documented.sh $tool $source_dir/man/lumadjust.1.in $source_dir
postinst|$tests/postinst.sh $source_dir/debian/postinst
host panel untouched|$tests/host_panel_untouched.sh $tool $source_dir $rule
with-panel|$source_dir/tests/panel true
TABLE

summary
