#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each shell completion is found by its own shell, started as a user starts
# it, after `cmake --install` for PREFIX: the install, made into a DESTDIR,
# is laid read-only over /usr and /etc in the private namespace of
# tests/panel, and each shell must find nothing before and its completion
# after.
#
#   tests/panel tests/completions_found.sh SOURCE-DIR PREFIX [CMAKE-ARG...]
#
# Each CMAKE-ARG says what toolchain to build with, as install_tree's do.
#
# Skipped (exit 77, a failure under CI=true) with the reason when a shell,
# bash-completion or an overlay is missing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
source_dir=$1 prefix=$2
toolchain=("${@:3}")
needs bash zsh fish
bash_completion=/usr/share/bash-completion/bash_completion
[[ -f $bash_completion ]] || skip "bash-completion is not installed"

# found SHELL: what SHELL, started with a default environment, offers for
# lumadjust: bash and zsh the function they load for it (zsh without the
# dump that would outlive an install), fish the options
# after "-".  bash-completion loads a command's completion at the first tab,
# which _completion_loader stands in for.
found() {
  local -a start=(env -i "HOME=$scratch/home" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb)
  case $1 in
    # _minimal is bash-completion's own when it finds none.
    bash) "${start[@]}" bash --norc --noprofile -c 'source "$1"; _completion_loader lumadjust; complete -p lumadjust' \
      bash "$bash_completion" 2>/dev/null | grep -v ' _minimal ' ;;
    zsh) "${start[@]}" zsh -c 'autoload -Uz compinit && compinit -u -D && print -r -- ${_comps[lumadjust]}' ;;
    fish) "${start[@]}" fish -c 'complete -C "lumadjust -"' 2>/dev/null | cut -f1 | LC_ALL=C sort | tr '\n' ' ' ;;
  esac
}

# completion_paths PREFIX "NAME=DIR...": where an install for PREFIX puts the completions.
completion_paths() {
  local -a dirs
  read -ra dirs <<<"$2"
  installed_files install "$1" "$source_dir" - "${dirs[@]}" | grep ' [^ ]*/completions/' | cut -d' ' -f1
}

# lay [DESTDIR]: /usr and /etc read-only as the host has them, under
# DESTDIR's when given (fish loads a completion only for a command it finds:
# the binary comes too), and over each completion directory of either
# prefix DESTDIR's, or an empty one.  So neither a completion the host has
# installed nor one a package installs meanwhile is ever seen.  What an
# earlier call laid goes first, lazily: umount itself runs from /usr.
laid=()
lay() {
  local destdir=${1-} top dir from i
  for ((i = ${#laid[@]} - 1; i >= 0; i--)); do umount -l "${laid[i]}" || return; done
  laid=()
  for top in usr etc; do
    from=$scratch/mask/$top:/$top
    [[ -z $destdir || ! -d $destdir/$top ]] || from=$destdir/$top:$from
    mount -t overlay "lumadjust-$top" -o "lowerdir=$from" "/$top" || return
    laid+=("/$top")
  done
  for dir in "${completion_dirs[@]}"; do
    from=$scratch/empty
    [[ -z $destdir || ! -d $destdir$dir ]] || from=$destdir$dir
    mount --bind "$from" "$dir" || return
    laid+=("$dir")
  done
}

# installed PREFIX "NAME=DIR...": builds a tree for PREFIX, installs it into
# a DESTDIR, and asks each shell, which must find nothing before, and then
# again with the DESTDIR laid over / (read-only overlays of /usr and /etc,
# which a user namespace may make too).  Once in a namespace: the overlays
# stay.
installed() {
  local prefix=$1 build destdir paths shell got missing problems=()
  build=$scratch/build${prefix//\//-} destdir=$scratch/root${prefix//\//-}
  if ! cmake -S "$source_dir" --preset release -B "$build" "${toolchain[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" >"$scratch/log" 2>&1 ||
    ! cmake --build "$build" --parallel "$(nproc)" >>"$scratch/log" 2>&1 ||
    ! DESTDIR=$destdir cmake --install "$build" >>"$scratch/log" 2>&1; then
    verdict "prefix $prefix: built and installed" "$(tail -20 "$scratch/log")"
    return
  fi
  paths=$(completion_paths "$prefix" "$2")
  missing=$(LC_ALL=C comm -23 <(echo "$paths") <(LC_ALL=C sort "$build/install_manifest.txt"))
  [[ -z $missing ]] || problems+=("not installed: $missing")
  if lay; then
    for shell in bash zsh fish; do
      got=$(found $shell)
      [[ -z $got ]] || problems+=("$shell offers before the install: $got")
    done
  else
    problems+=("cannot lay empty completion directories over /usr and /etc")
  fi
  lay "$destdir" || problems+=("cannot lay $destdir over /usr and /etc")
  verdict "prefix $prefix: nothing offered before the install, $(tr '\n' ' ' <<<"$paths")installed" "${problems[@]}"
  check "bash, prefix $prefix: loads the completion" "$(found bash)" "complete -F _lumadjust lumadjust"
  check "zsh, prefix $prefix: compinit finds _lumadjust" "$(found zsh)" "_lumadjust"
  check "fish, prefix $prefix: offers the options" "$(found fish)" "$all_short $all_long -i --inc -d --dec -s --set"
}

# The directories of each prefix, as tests/installed-files names them.
usr="udev=lib/udev/rules.d zsh=share/zsh/vendor-completions fish=share/fish/vendor_completions.d license="
usr_local="udev=lib/udev/rules.d zsh=share/zsh/site-functions fish=/etc/fish/completions license="

scratch_dir
mkdir -p "$scratch/home" "$scratch/probe"
why=$(mount -t overlay lumadjust-probe -o "lowerdir=$scratch/home:/usr" "$scratch/probe" 2>&1) ||
  skip "no overlay of /usr in this namespace ($why)"
umount "$scratch/probe"
# Where either prefix puts a completion, each present in the layer under
# DESTDIR's, so that it can be laid over.
mapfile -t completion_dirs < <(completion_paths /usr "$usr"; completion_paths /usr/local "$usr_local")
mapfile -t completion_dirs < <(printf '%s\n' "${completion_dirs[@]%/*}" | LC_ALL=C sort -u)
mkdir -p "$scratch/empty"
for dir in "${completion_dirs[@]}"; do
  [[ $dir == /usr/* || $dir == /etc/* ]] || fail "a completion directory outside /usr and /etc: $dir"
  mkdir -p "$scratch/mask$dir"
done
mkdir -p "$scratch/mask/usr" "$scratch/mask/etc"
cd "$scratch/home" || exit 1
dirs=$usr
[[ $prefix == /usr ]] || dirs=$usr_local
installed "$prefix" "$dirs"
summary
