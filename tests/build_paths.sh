#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Built with debug information and no flags of the caller's, out of the
# source tree, the binary names neither the source tree nor the build
# folder: each unit's folder (DW_AT_comp_dir) is mapped as the sources are,
# so that the same sources give the same bytes wherever they are built.
#
# Each CMAKE-ARG says what toolchain to build with (tests/CMakeLists.txt's
# lumadjust_toolchain).  No preset, which would need CMake 3.25 where the
# tree needs less, and no -Werror, which would fail on a newer compiler's
# new warning.
#
#   tests/build_paths.sh SOURCE-DIR [CMAKE-ARG...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
source_dir=$(realpath "$1")
shift
scratch_dir

build=$scratch/out-of-tree
if ! env -u CXXFLAGS -u LDFLAGS cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLUMADJUST_WERROR=OFF \
  -DBUILD_TESTING=OFF "$@" >"$scratch/log" 2>&1 ||
  ! cmake --build "$build" --parallel "$(nproc)" --target lumadjust >>"$scratch/log" 2>&1; then
  fail "the debug build out of the tree: $(tail -20 "$scratch/log")"
fi
problems=()
units=$(LC_ALL=C readelf --debug-dump=info "$build/lumadjust" 2>/dev/null | grep -c DW_AT_comp_dir)
[[ $units -gt 0 ]] || problems+=("no debug information to look at")
for path in "$build" "$source_dir"; do
  found=$(LC_ALL=C strings -a "$build/lumadjust" | grep -F -m3 -- "$path")
  [[ -z $found ]] || problems+=("names $path: $found")
done
verdict "a debug build in $build names neither it nor $source_dir" "${problems[@]}"
summary
