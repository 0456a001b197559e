#!/usr/bin/env bash
# The tool links as CMake links it where no static C++ runtime can be read
# (Fedora installs no libstdc++.a): a fresh build in a mount namespace where
# the compiler's folder lacks libstdc++.a still needs the shared libc alone.
# Not an empty file in its place: ld takes that for an empty linker script.
#
#   tests/cxx_runtime_unneeded.sh SOURCE-DIR CXX BUILD-TYPE LOGIND
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
source_dir=$1 cxx=$2 build_type=$3 logind=$4

archive=$("$cxx" -print-file-name=libstdc++.a)
[[ $archive == /* && -f $archive ]] || skip "$cxx has no libstdc++.a to hide ($archive)"
ns=(unshare --mount)
[[ $EUID -eq 0 ]] || ns=(unshare --map-root-user --mount)
why=$("${ns[@]}" true 2>&1) || skip "this machine refuses a mount namespace (${ns[*]}: $why)"

scratch_dir
# The caller's CXXFLAGS and LDFLAGS, as the build itself had them.
"${ns[@]}" bash -c '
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
  cmake -S "$2" -B "$3/build" -DCMAKE_CXX_COMPILER="$4" -DCMAKE_BUILD_TYPE="$5" -DLUMADJUST_LOGIND="$6" \
    -DBUILD_TESTING=OFF -DLUMADJUST_KERNEL_TESTS=OFF >>"$3/log"
  cmake --build "$3/build" --target lumadjust >>"$3/log"
' bash "$archive" "$source_dir" "$scratch" "$cxx" "$build_type" "$logind"
status=$?
problems=()
[[ $status == 0 ]] || problems+=("the build failed ($status): $(tail -5 "$scratch/log")")
verdict "built with $archive hidden" "${problems[@]}"
if [[ $status == 0 ]]; then
  out=$("$(dirname "${BASH_SOURCE[0]}")/linkage.sh" "$scratch/build/lumadjust" shared-libc 2>&1)
  status=$?
  [[ $status == 0 ]] && verdict "that binary needs the shared libc alone" ||
    verdict "that binary needs the shared libc alone" "$out"
fi
summary
