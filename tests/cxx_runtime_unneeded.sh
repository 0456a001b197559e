#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool links as CMake links it where no static C++ runtime can be read
# (Fedora installs no libstdc++.a): a fresh build in a mount namespace where
# the compiler's folder lacks libstdc++.a still needs the shared libc alone.
# Not an empty file in its place: ld takes that for an empty linker script.
#
# CXXFLAGS and LDFLAGS are the build's own, REFERENCE names libc as its
# toolchain has it (tests/linkage.sh), and each CMAKE-ARG says more of that
# toolchain (its target, its argp), so that the build is one of the same
# compiler and libc.
#
#   tests/cxx_runtime_unneeded.sh SOURCE-DIR CXX CXXFLAGS=... LDFLAGS=... BUILD-TYPE LOGIND REFERENCE [CMAKE-ARG...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
source_dir=$1 cxx=$2 cxxflags=${3#CXXFLAGS=} ldflags=${4#LDFLAGS=} build_type=$5 logind=$6 reference=$7
shift 7

read -ra flags <<<"$cxxflags"
archive=$("$cxx" "${flags[@]}" -print-file-name=libstdc++.a)
[[ $archive == /* && -f $archive ]] || skip "$cxx has no libstdc++.a to hide ($archive)"
ns=(unshare --mount)
[[ $EUID -eq 0 ]] || ns=(unshare --map-root-user --mount)
why=$("${ns[@]}" true 2>&1) || skip "this machine refuses a mount namespace (${ns[*]}: $why)"

scratch_dir
"${ns[@]}" env -u CXXFLAGS -u LDFLAGS bash -c '
  set -e
  exec 2>"$3/log"
  dir=${1%/*}
  mkdir "$3/real" "$3/shown"
  mount --bind "$dir" "$3/real"
  # Links the folder holds are relative: each points at its target itself.
  for entry in "$dir"/*; do
    name=${entry##*/}
    if [[ $name == "${1##*/}" ]]; then continue; fi
    if [[ -L $entry ]]; then ln -s "$(readlink -f "$entry")" "$3/shown/$name"; else ln -s "$3/real/$name" "$3/shown/"; fi
  done
  mount --bind "$3/shown" "$dir"
  [[ ! -e $1 && -e $dir/libstdc++.so ]]
  cmake -S "$2" -B "$3/build" -DCMAKE_CXX_FLAGS="$4" -DCMAKE_EXE_LINKER_FLAGS="$5" -DCMAKE_BUILD_TYPE="$6" \
    -DLUMADJUST_LOGIND="$7" -DBUILD_TESTING=OFF -DLUMADJUST_KERNEL_TESTS=OFF "${@:8}" >>"$3/log"
  cmake --build "$3/build" --target lumadjust >>"$3/log"
' bash "$archive" "$source_dir" "$scratch" "$cxxflags" "$ldflags" "$build_type" "$logind" "$@"
status=$?
problems=()
[[ $status == 0 ]] || problems+=("the build failed ($status): $(tail -5 "$scratch/log")")
verdict "built with $archive hidden" "${problems[@]}"
if [[ $status == 0 ]]; then
  out=$("$(dirname "${BASH_SOURCE[0]}")/linkage.sh" "$scratch/build/lumadjust" shared-libc "$reference" 2>&1)
  status=$?
  [[ $status == 0 ]] && verdict "that binary needs the shared libc alone" ||
    verdict "that binary needs the shared libc alone" "$out"
fi
summary
