#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package's postinst: it has udev apply the rule when udev runs,
# and is quiet and successful where it does not (a chroot, a container).
# udev and udevadm are stood in for in a private mount namespace.
#
#   tests/panel tests/postinst.sh POSTINST
#
# Skipped (exit 77, a failure under LUMADJUST_CI=1) with the reason when this
# machine allows no namespace.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

# tests/panel has hidden the host's /run under a tmpfs of its own.
require_own_panel
postinst=$1

scratch_dir
mkdir "$scratch/bin"
cat >"$scratch/bin/udevadm" <<'FAKE'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
[ -z "$UDEVADM_FAILS" ] || { echo "udevadm: $UDEVADM_FAILS" >&2; exit 1; }
FAKE
chmod +x "$scratch/bin/udevadm"

# "socket": udev runs; "dir": only its directory is left; "none": no trace.
udev() {
  rm -rf /run/udev
  case $1 in
    socket)
      mkdir /run/udev
      perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die "$!\n"' /run/udev/control ;;
    dir) mkdir /run/udev ;;
  esac
}

reload='control --reload-rules\ntrigger --action=change --subsystem-match=backlight --sysname-match=intel_backlight\n'
run_postinst() { # NAME UDEV ARGUMENT FAILS CALLS OUTPUT
  local name=$1 state=$2 argument=$3 fails=$4 calls=$5 output=$6 status problems=()
  udev "$state"
  : >"$scratch/log"
  UDEVADM_LOG=$scratch/log UDEVADM_FAILS=$fails PATH=$scratch/bin:$PATH \
    sh "$postinst" "$argument" >"$scratch/out" 2>&1
  status=$?
  [[ $status == 0 ]] || problems+=("exit status $status")
  cmp -s "$scratch/log" <(printf '%b' "$calls") || problems+=("udevadm called with: $(cat "$scratch/log")")
  cmp -s "$scratch/out" <(printf '%b' "$output") || problems+=("output: $(cat "$scratch/out")")
  verdict "$name" "${problems[@]}"
}

# name | udev | argument | udevadm fails with | udevadm called with | output
rows run_postinst <<TABLE
udev running: rules reloaded, a change on intel_backlight alone|socket|configure||$reload|
no udev, as in a container|none|configure|||
udev's directory without udev|dir|configure|||
not a configure run|socket|abort-upgrade|||
udevadm failing does not fail the install|socket|configure|no such device|$reload|udevadm: no such device\nudevadm: no such device\n
TABLE

summary
