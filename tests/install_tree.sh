#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, for several prefixes and settings: each
# case configures and builds a tree of its own and installs it into a
# DESTDIR.  tests/installed-files says which files each must hold.
#
#   tests/install_tree.sh SOURCE-DIR [CMAKE-ARG...]
#
# Each CMAKE-ARG says what toolchain to build with (tests/CMakeLists.txt's
# lumadjust_toolchain), so that a musl or cross build's cases are built as
# the build under test is.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

source_dir=$(realpath "$1")
toolchain=("${@:2}")
scratch_dir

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

# What the install says on stderr about the rule, where udev reads no rules.
rule_unread() { echo "lumadjust: udev reads no rule under $1: the rule takes effect only once copied to /etc/udev/rules.d"; }

check_case() { # NAME PREFIX "NAME=DIR..." SAID CMAKE-ARG...: {NAME} as tests/installed-files has it, SAID the install's stderr
  local name=$1 prefix=$2 dirs said=$4
  read -ra dirs <<<"$3"
  shift 4
  local n=$((passed + failed)) build destdir list rule manual problems=()
  build=$scratch/build$n destdir=$scratch/root$n
  if ! cmake -S "$source_dir" --preset release -B "$build" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
    >"$scratch/log" 2>&1 ||
    ! cmake --build "$build" --parallel "$(nproc)" >>"$scratch/log" 2>&1 ||
    ! DESTDIR=$destdir cmake --install "$build" >>"$scratch/log" 2>"$scratch/said"; then
    verdict "$name" "build or install failed: $(tail -n 20 "$scratch/log" "$scratch/said")"
    return
  fi
  if ! list=$(installed_files install "$prefix" "$source_dir" "$build" "${dirs[@]}" 2>&1); then
    verdict "$name" "$list"
    return
  fi
  mapfile -t problems < <(tree_problems "$destdir" "$list" "$build/install_manifest.txt")
  # The manual sends people to the rule where it really lies.
  rule=$(grep -m1 '\.rules ' <<<"$list" | cut -d' ' -f1)
  manual=$(grep -m1 '/man1/lumadjust\.1 ' <<<"$list" | cut -d' ' -f1)
  # Without the break points (\:) that let a long path wrap.
  sed 's/\\://g' "$destdir$manual" 2>/dev/null | grep -F -- "$rule" >/dev/null || problems+=("the manual $manual does not name the rule $rule")
  [[ $(cat "$scratch/said") == "$said" ]] || problems+=("the install said: $(cat "$scratch/said")" "expected: $said")
  verdict "$name" "${problems[@]}"
}

# A user's own prefix, as the README has it: built for /usr/local and
# installed with `--prefix ~/.local`, by a user who can write nothing but
# their home (nobody, when this runs as root), without DESTDIR.
user_case() {
  local name="a user's ~/.local: everything under it, the rule's note on one line, nothing elsewhere"
  local home=$scratch/home prefix list problems=() user=()
  prefix=$home/.local
  mkdir -p "$home/src"
  # The sources where that user can read them, less any build.
  tar -C "$source_dir" --exclude=./build --exclude='./obj-*' --exclude=./redhat-linux-build --exclude=./.git -cf - . |
    tar -C "$home/src" -xf -
  if [[ $EUID -eq 0 ]]; then
    chmod 0755 "$scratch"
    chown -R "$unprivileged_id:$unprivileged_id" "$home"
    user=("${as_outsider[@]}")
  fi
  if ! "${user[@]}" env HOME="$home" sh -c 'home=$1; shift; cmake -S "$home/src" --preset release -B "$home/build" "$@" &&
      cmake --build "$home/build" --parallel "$(nproc)"' sh "$home" "${toolchain[@]}" >"$scratch/log" 2>&1 ||
    ! "${user[@]}" env HOME="$home" cmake --install "$home/build" --prefix "$prefix" >>"$scratch/log" 2>"$scratch/said"; then
    verdict "$name" "build or install failed: $(tail -n 20 "$scratch/log" "$scratch/said")"
    return
  fi
  if ! list=$(installed_files install "$prefix" "$home/src" "$home/build" udev=lib/udev/rules.d \
    zsh=share/zsh/site-functions fish=share/fish/vendor_completions.d "$doc" 2>&1); then
    verdict "$name" "$list"
    return
  fi
  # The prefix taken as the tree's root: it holds the list, and the manifest
  # names nothing else, nothing outside it least of all.
  sed "s|^$prefix/|/|" "$home/build/install_manifest.txt" >"$scratch/manifest"
  mapfile -t problems < <(tree_problems "$prefix" "$(sed "s|^$prefix/|/|" <<<"$list")" "$scratch/manifest")
  [[ $(cat "$scratch/said") == "$(rule_unread "$prefix")" ]] ||
    problems+=("the install said: $(cat "$scratch/said")" "expected: $(rule_unread "$prefix")")
  verdict "$name" "${problems[@]}"
}

doc=license=share/doc/lumadjust
# udev reads /usr/lib, /usr/local/lib and /etc, nothing under another prefix;
# fish without XDG_DATA_DIRS reads only its own prefix, ~/.local/share and
# /etc.  Nothing goes outside the prefix but fish's for /usr/local.
check_case "prefix /usr/local: the rule in /usr/local/lib, zsh in site-functions, fish in /etc" /usr/local \
  "udev=lib/udev/rules.d zsh=share/zsh/site-functions fish=/etc/fish/completions $doc" ""
check_case "another prefix: everything under it, and the rule's note" /opt/lumadjust \
  "udev=lib/udev/rules.d zsh=share/zsh/site-functions fish=share/fish/vendor_completions.d $doc" \
  "$(rule_unread /opt/lumadjust)"
check_case "prefix /usr: the rule in /usr/lib, zsh in vendor-completions, fish in vendor_completions.d" /usr \
  "udev=lib/udev/rules.d zsh=share/zsh/vendor-completions fish=share/fish/vendor_completions.d $doc" ""
check_case "settings for the rule, zsh, fish and the license are honoured" /opt/lumadjust \
  "udev=/etc/udev/rules.d zsh=/etc/zsh/completions fish=/etc/fish/completions license=share/licenses/lumadjust" "" \
  -DLUMADJUST_UDEV_RULES_DIR=/etc/udev/rules.d -DLUMADJUST_ZSH_COMPLETION_DIR=/etc/zsh/completions \
  -DLUMADJUST_FISH_COMPLETION_DIR=/etc/fish/completions -DLUMADJUST_LICENSE_DIR=share/licenses/lumadjust
check_case "an empty license directory, as the Debian package's: no LICENSE" /usr \
  "udev=lib/udev/rules.d zsh=share/zsh/vendor-completions fish=share/fish/vendor_completions.d license=" "" \
  -DLUMADJUST_LICENSE_DIR=
user_case

summary
