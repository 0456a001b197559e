#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Built with a distribution's flags, the debug information names each of the
# tool's sources so that a debugger or a debug package (Fedora's debugedit,
# Debian's dbgsym) finds it: its name, read against the unit's folder and
# with the caller's own -ffile-prefix-map or -fdebug-prefix-map undone, is a
# file of the source tree.
#
#   tests/debug_sources.sh LUMADJUST SOURCE-DIR CXXFLAGS
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
tool=$1 source_dir=$(realpath "$2")
read -ra flags <<<"$3"

# OLD=NEW pairs, the first given first, as GCC applies them.
maps=()
for flag in "${flags[@]}"; do
  case $flag in -ffile-prefix-map=*|-fdebug-prefix-map=*) maps+=("${flag#*-prefix-map=}") ;; esac
done
unmap() {
  local path=$1 map
  for map in "${maps[@]}"; do
    if [[ $path == "${map#*=}"* ]]; then
      printf '%s' "${map%%=*}${path#"${map#*=}"}"
      return
    fi
  done
  printf '%s' "$path"
}

# "NAME|COMP_DIR" for each compile unit.
units=$(LC_ALL=C readelf --debug-dump=info "$tool" 2>/dev/null | awk '
  /DW_TAG_/ { unit = /DW_TAG_compile_unit/ }
  unit && /DW_AT_name/ { sub(/.*: /, ""); name = $0 }
  unit && /DW_AT_comp_dir/ { sub(/.*: /, ""); print name "|" $0; unit = 0 }')
for source in "$source_dir"/src/*.cpp; do
  relative=${source#"$source_dir"/}
  unit=$(grep -E "(^|/)$relative\|" <<<"$units" | head -1)
  problems=()
  if [[ -z $unit ]]; then
    problems+=("no compile unit names it")
  else
    name=$(unmap "${unit%%|*}") dir=$(unmap "${unit#*|}")
    [[ $name == /* ]] || name=$dir/$name
    if [[ ! -f $name ]]; then
      problems+=("named ${unit%%|*} in ${unit#*|}, which is $name: no such file")
    elif [[ $(realpath "$name") != "$source" ]]; then
      problems+=("named ${unit%%|*} in ${unit#*|}, which is $(realpath "$name")")
    fi
  fi
  verdict "the debug information finds $relative" "${problems[@]}"
done
summary
