#!/usr/bin/env bash
# On a machine with a real panel, the scripts that write to a simulated one
# never touch the host's /sys/class, whatever a caller left in the
# environment and however they are started.  A tmpfs in a mount namespace of
# this test's own stands in for the host's /sys/class, with a panel in it
# and a stale marker of a namespace that is not this one.
#
#   tests/host_panel_untouched.sh LUMADJUST SOURCE-DIR RULE-FILE
#
# Skipped (exit 77, a failure under CI=true) with the reason when this
# machine allows no mount namespace.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

if [[ ${1-} != --as-host ]]; then
  new_mount_namespace
  exec "${ns[@]}" "$0" --as-host "$(readlink /proc/self/ns/mnt)" "$(realpath "$1")" "$(realpath "$2")" \
    "$(realpath "$3")"
fi
outer=$2 tool=$3 source_dir=$4 rule=$5
if ! private_namespace "$outer"; then
  echo "FAIL: refusing to mount over /sys/class: this is no mount namespace of its own"
  exit 1
fi
if ! mount -t tmpfs lumadjust-host /sys/class; then
  echo "FAIL: cannot make the stand-in for the host's /sys/class"
  exit 1
fi
host=/sys/class/backlight/intel_backlight
mkdir -p "$host"
printf '4321\n' >"$host/max_brightness"
printf '1234\n' >"$host/brightness"
# As if a simulated panel had once been made from the caller's namespace.
printf '%s\n' "$outer" >"$panel_marker"
touch -d @978307200 "$host"/* "$panel_marker"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every file with its mode, size and time stamp and what it holds, and this
# namespace's mounts, where a mount over /sys/class or /run would show.
snapshot() {
  find /sys/class -printf '%p %y %m %s %T@\n' | sort
  cat "$host"/* "$panel_marker"
  cut -d' ' -f3- /proc/self/mountinfo
}
before=$(snapshot)

# The variables that once told the scripts they already stood in a panel.
leftover=(env LUMADJUST_IN_PANEL_NS=1 LUMADJUST_IN_POSTINST_NS=1)
tests=$source_dir/tests

try() { # NAME STATUS-PATTERN OUTPUT-PATTERN COMMAND...
  local name=$1 status=$2 output=$3 got problems=()
  shift 3
  "$@" >"$scratch/out" 2>&1
  got=$?
  # shellcheck disable=SC2053
  [[ $got == $status ]] || problems+=("exit status $got, expected $status: $(tail -3 "$scratch/out")")
  [[ $(cat "$scratch/out") == $output ]] || problems+=("output: $(tail -3 "$scratch/out")")
  [[ $(snapshot) == "$before" ]] ||
    problems+=("the host's /sys/class changed:" "$(diff <(echo "$before") <(snapshot) | head -10)")
  verdict "$name" "${problems[@]}"
}

# A group that cannot run here skips (77) rather than passes; either way the
# host must stay as it was.
try "end-to-end cases, variable left over" '@(0|77)' '*' "${leftover[@]}" "$tests/end_to_end.sh" "$tool" root
try "udev rule, variable left over" '@(0|77)' '*' "${leftover[@]}" "$tests/udev_rule.sh" "$tool" "$rule"
try "postinst, variable left over" '@(0|77)' '*' "${leftover[@]}" "$tests/postinst.sh" \
  "$source_dir/debian/postinst"
try "with-panel, variable left over" 0 '*' "${leftover[@]}" "$source_dir/tests/panel" "$tool" -s 7
try "with-panel makes a panel of its own" 0 '7' "${leftover[@]}" "$source_dir/tests/panel" --max 7 \
  cat /sys/class/backlight/intel_backlight/max_brightness
# Started as if with-panel had already run: the proof fails, so nothing is written.
try "end-to-end cases started as if inside a panel" 1 '*FAIL: refusing to write to /sys/class: *' \
  "${leftover[@]}" "$tests/end_to_end.sh" --in-panel "$tool" root
try "udev rule started as if inside a panel" 1 '*FAIL: refusing to write to /sys/class: *' \
  "${leftover[@]}" "$tests/udev_rule.sh" --in-panel "$tool" "$rule"
try "with-panel started as if from another namespace" 1 '*refusing to mount over /sys/class*' \
  "$source_dir/tests/panel" --from-namespace "mnt:[1]" "$tool" -s 7

summary
