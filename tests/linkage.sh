#!/usr/bin/env bash
# The tool starts once per key press, and each shared library loaded costs
# more than all of its own work: the default build may load the shared libc
# and nothing else, least of all a C++ runtime, and is a PIE bound at start
# (BIND_NOW) with its relocations read-only after (RELRO); the LUMADJUST_STATIC
# build needs nothing at all.
#   tests/linkage.sh LUMADJUST static|shared-libc
set -euo pipefail
bin=$1 expected=$2
needed=$(LC_ALL=C readelf --dynamic "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd " ")
interpreter=$(LC_ALL=C readelf --program-headers "$bin" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
echo "$bin: shared libraries ${needed:-none}, loader ${interpreter:-none}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $expected in
  static)
    [[ -z $interpreter ]] || fail "$bin should be static but asks for the loader $interpreter"
    [[ -z $needed ]] || fail "$bin should be static but needs $needed" ;;
  shared-libc)
    [[ -n $interpreter ]] || fail "$bin should link the shared libc but is static"
    grep -qw "libc\.so\.[0-9]*" <<<"$needed" || fail "$bin should link the shared libc but does not need it"
    for lib in $needed; do
      case $lib in
        libc.so.*|ld-linux*.so.*) ;;
        *) fail "$bin needs $lib, beyond libc" ;;
      esac
    done
    LC_ALL=C readelf --file-header "$bin" | grep -q 'Type: *DYN' || fail "$bin is no position-independent executable"
    LC_ALL=C readelf --dynamic "$bin" | grep -q '(FLAGS).*BIND_NOW' || fail "$bin is not bound at start (BIND_NOW)"
    LC_ALL=C readelf --program-headers "$bin" | grep -q GNU_RELRO || fail "$bin has no RELRO segment" ;;
  *) echo "usage: ${0##*/} LUMADJUST static|shared-libc" >&2; exit 2 ;;
esac
echo "ok: $expected"
