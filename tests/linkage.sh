#!/usr/bin/env bash
# The tool starts once per key press, and loading shared libraries costs
# more than all of its own work: the default build must be static, and the
# build against the shared libc (LUMADJUST_STATIC=OFF) may load libc and
# nothing else, least of all a C++ runtime.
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
    done ;;
  *) echo "usage: ${0##*/} LUMADJUST static|shared-libc" >&2; exit 2 ;;
esac
echo "ok: $expected"
