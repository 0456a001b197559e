#!/usr/bin/env bash
# The tool starts once per key press: a shared C++ runtime would cost more
# than all of its own work, so the binary must not load one.
set -euo pipefail
bin=$1
needed=$(LC_ALL=C readelf --dynamic "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "shared libraries needed by $bin: ${needed:-none (static)}"
for lib in $needed; do
  case $lib in
    libc.so.*|ld-linux*.so.*) ;;
    *) echo "FAIL: $bin needs $lib" >&2; exit 1 ;;
  esac
done
