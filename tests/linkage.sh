#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool starts once per key press, and each shared library loaded costs
# more than all of its own work: the default build may load the shared libc
# and nothing else, least of all a C++ runtime, and is a PIE bound at start
# (BIND_NOW) with its relocations read-only after (RELRO); the LUMADJUST_STATIC
# build needs nothing at all.
# libc's name and its loader's are those of REFERENCE, a program built with
# the same compiler and libc that needs libc alone (tests/libc_texts.cpp):
# glibc's libc.so.6, musl's libc.so, and on aarch64 the loader as well, which
# holds the stack protector's guard.  Without one, glibc's.
#   tests/linkage.sh LUMADJUST static|shared-libc [REFERENCE]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
bin=$1 expected=$2 reference=${3-}
needed_of() { LC_ALL=C readelf --dynamic "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd " "; }
interpreter_of() { LC_ALL=C readelf --program-headers "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p'; }
needed=$(needed_of "$bin")
interpreter=$(interpreter_of "$bin")
echo "$bin: shared libraries ${needed:-none}, loader ${interpreter:-none}"

case $expected in
  static)
    [[ -z $interpreter ]] || fail "$bin should be static but asks for the loader $interpreter"
    [[ -z $needed ]] || fail "$bin should be static but needs $needed" ;;
  shared-libc)
    [[ -n $interpreter ]] || fail "$bin should link the shared libc but is static"
    libc=libc.so.6 loader='ld-linux*.so.*'
    if [[ -n $reference ]]; then
      reference_needs=$(needed_of "$reference") loader=$(interpreter_of "$reference")
      loader=${loader##*/} libc=
      for lib in $reference_needs; do
        if [[ $lib == libc.* && -z $libc ]]; then libc=$lib; elif [[ $lib != "$loader" ]]; then libc=; break; fi
      done
      [[ -n $libc && -n $loader ]] ||
        fail "$reference should need libc alone and its loader, but needs ${reference_needs:-nothing}, loader ${loader:-none}"
      echo "libc as $reference has it: $libc, loader $loader"
    fi
    grep -qwF "$libc" <<<"$needed" || fail "$bin should link the shared libc ($libc) but does not need it"
    for lib in $needed; do
      # shellcheck disable=SC2254 # the loader is a pattern
      case $lib in
        "$libc"|$loader) ;;
        *) fail "$bin needs $lib, beyond libc" ;;
      esac
    done
    LC_ALL=C readelf --file-header "$bin" | grep 'Type: *DYN' >/dev/null || fail "$bin is no position-independent executable"
    LC_ALL=C readelf --dynamic "$bin" | grep '(FLAGS).*BIND_NOW' >/dev/null || fail "$bin is not bound at start (BIND_NOW)"
    LC_ALL=C readelf --program-headers "$bin" | grep GNU_RELRO >/dev/null || fail "$bin has no RELRO segment" ;;
  *) echo "usage: ${0##*/} LUMADJUST static|shared-libc" >&2; exit 2 ;;
esac
echo "ok: $expected"
