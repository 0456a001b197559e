#!/usr/bin/env bash
# What `cmake --install` puts where, for several prefixes and settings, and
# for the prefix /usr what the Debian package's components hold: each case
# configures and builds a tree of its own and installs it into a DESTDIR.
# tests/installed-files says which files each must hold.
#
#   tests/install_tree.sh SOURCE-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

source_dir=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# differences WHAT LISTED FOUND: the paths that stand in one sorted list
# and not in the other.
differences() {
  local extra missing
  extra=$(LC_ALL=C comm -13 <(echo "$2") <(echo "$3") | tr '\n' ' ')
  missing=$(LC_ALL=C comm -23 <(echo "$2") <(echo "$3") | tr '\n' ' ')
  [[ -z $extra ]] || echo "$1 has what tests/installed-files does not list: $extra"
  [[ -z $missing ]] || echo "$1 lacks what tests/installed-files lists: $missing"
}

# tree_problems DESTDIR LIST MANIFEST...: where DESTDIR and the install
# manifests differ from LIST ("PATH FROM" lines), one problem a line.
tree_problems() {
  local destdir=$1 list=$2 paths path from mode
  shift 2
  paths=$(cut -d' ' -f1 <<<"$list")
  differences "the tree" "$paths" "$(cd "$destdir" && find . -type f -o -type l | sed 's|^\./|/|' | LC_ALL=C sort)"
  while read -r path from; do
    [[ -f $destdir$path ]] || continue
    cmp -s "$destdir$path" "$from" || echo "$path is not $from"
    mode=$(stat -c %a "$destdir$path")
    if [[ $path == */bin/* ]]; then
      [[ $mode == 755 ]] || echo "$path has mode $mode, not 755"
    else
      [[ $mode == 644 ]] || echo "$path has mode $mode, not 644"
    fi
  done <<<"$list"
  # The manifests name the files without DESTDIR: nothing went elsewhere.
  differences "${*##*/}" "$paths" "$(LC_ALL=C sort "$@")"
}

check_case() { # NAME PREFIX UDEV-DIR ZSH-DIR CMAKE-ARG...
  local name=$1 prefix=$2 udev=$3 zsh=$4
  shift 4
  local n=$((passed + failed)) build destdir list rule manual problems=()
  build=$scratch/build$n destdir=$scratch/root$n
  if ! cmake -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF "$@" \
    >"$scratch/log" 2>&1 ||
    ! cmake --build "$build" --parallel "$(nproc)" >>"$scratch/log" 2>&1 ||
    ! DESTDIR=$destdir cmake --install "$build" >>"$scratch/log" 2>&1; then
    verdict "$name" "build or install failed: $(tail -20 "$scratch/log")"
    return
  fi
  if ! list=$(installed_files install "$prefix" "$udev" "$zsh" "$source_dir" "$build" 2>&1); then
    verdict "$name" "$list"
    return
  fi
  mapfile -t problems < <(tree_problems "$destdir" "$list" "$build/install_manifest.txt")
  # The manual sends people to the rule where it really lies.
  rule=$(grep -m1 '\.rules ' <<<"$list" | cut -d' ' -f1)
  manual=$(grep -m1 '/man1/lumadjust\.1 ' <<<"$list" | cut -d' ' -f1)
  grep -qF -- "$rule" "$destdir$manual" 2>/dev/null || problems+=("the manual $manual does not name the rule $rule")

  # The package is made of these two components, installed under /usr.
  if [[ $prefix == /usr ]]; then
    destdir=$scratch/package$n
    list=$(installed_files package "$prefix" "$udev" "$zsh" "$source_dir" "$build")
    if DESTDIR=$destdir cmake --install "$build" --component Unspecified >>"$scratch/log" 2>&1 &&
      DESTDIR=$destdir cmake --install "$build" --component deb >>"$scratch/log" 2>&1; then
      mapfile -t -O ${#problems[@]} problems < <(tree_problems "$destdir" "$list" \
        "$build/install_manifest_Unspecified.txt" "$build/install_manifest_deb.txt" | sed 's/^/package: /')
    else
      problems+=("installing the package's components failed: $(tail -20 "$scratch/log")")
    fi
  fi
  verdict "$name" "${problems[@]}"
}

# udev reads /usr/lib, /usr/local/lib and /etc, nothing under another prefix.
check_case "prefix /usr/local: the rule in /usr/local/lib, zsh in site-functions" /usr/local \
  lib/udev/rules.d share/zsh/site-functions
check_case "another prefix: the rule in /etc" /opt/lumadjust /etc/udev/rules.d share/zsh/site-functions
check_case "prefix /usr: the rule in /usr/lib, zsh in vendor-completions; the package's components" /usr \
  lib/udev/rules.d share/zsh/vendor-completions
check_case "settings for the rule and zsh are honoured" /opt/lumadjust lib/udev/rules.d /etc/zsh/completions \
  -DLUMADJUST_UDEV_RULES_DIR=lib/udev/rules.d -DLUMADJUST_ZSH_COMPLETION_DIR=/etc/zsh/completions

summary
