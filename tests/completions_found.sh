#!/usr/bin/env bash
# Each shell completion is found by its own shell, started as a user starts
# it, after `cmake --install` for PREFIX: the install, made into a DESTDIR,
# is laid read-only over /usr and /etc in the private namespace of
# tests/panel, and each shell must find nothing before and its completion
# after.
#
#   tests/panel tests/completions_found.sh SOURCE-DIR PREFIX
#
# Skipped (exit 77, a failure under CI=true) with the reason when a shell,
# bash-completion or an overlay is missing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
source_dir=$1 prefix=$2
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

# hide mount|umount: the completions of a package installed here read as
# empty, or as they are.
hide() {
  local path
  for path in "${hidden[@]}"; do
    if [[ $1 == mount ]]; then
      mount --bind /dev/null "$path" || { echo "FAIL: cannot hide $path"; exit 1; }
    else
      umount "$path"
    fi
  done
}

# installed PREFIX "NAME=DIR...": builds a tree for PREFIX, installs it into
# a DESTDIR, and asks each shell, which must find nothing before, and then
# again with the DESTDIR laid over / (read-only overlays of /usr and /etc,
# which a user namespace may make too).  Once in a namespace: the overlays
# stay.
installed() {
  local prefix=$1 build destdir paths shell got missing top problems=()
  build=$scratch/build${prefix//\//-} destdir=$scratch/root${prefix//\//-}
  if ! cmake -S "$source_dir" --preset release -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" >"$scratch/log" 2>&1 ||
    ! cmake --build "$build" --parallel "$(nproc)" >>"$scratch/log" 2>&1 ||
    ! DESTDIR=$destdir cmake --install "$build" >>"$scratch/log" 2>&1; then
    verdict "prefix $prefix: built and installed" "$(tail -20 "$scratch/log")"
    return
  fi
  paths=$(completion_paths "$prefix" "$2")
  missing=$(LC_ALL=C comm -23 <(echo "$paths") <(LC_ALL=C sort "$build/install_manifest.txt"))
  [[ -z $missing ]] || problems+=("not installed: $missing")
  hide mount
  for shell in bash zsh fish; do
    got=$(found $shell)
    [[ -z $got ]] || problems+=("$shell offers before the install: $got")
  done
  hide umount
  # fish loads a completion only for a command it finds: the binary comes too.
  for top in usr etc; do
    [[ ! -d $destdir/$top ]] || mount -t overlay "lumadjust-$top" -o "lowerdir=$destdir/$top:/$top" "/$top" ||
      problems+=("cannot lay $destdir/$top over /$top")
  done
  verdict "prefix $prefix: nothing offered before the install, $(tr '\n' ' ' <<<"$paths")installed" "${problems[@]}"
  check "bash, prefix $prefix: loads the completion" "$(found bash)" "complete -F _lumadjust lumadjust"
  check "zsh, prefix $prefix: compinit finds _lumadjust" "$(found zsh)" "_lumadjust"
  check "fish, prefix $prefix: offers the options" "$(found fish)" "$all_short $all_long -i --inc -d --dec -s --set"
}

# The directories of each prefix, as tests/installed-files names them.
usr="udev=lib/udev/rules.d zsh=share/zsh/vendor-completions fish=share/fish/vendor_completions.d license="
usr_local="udev=lib/udev/rules.d zsh=share/zsh/site-functions fish=/etc/fish/completions license="

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/probe"
why=$(mount -t overlay lumadjust-probe -o "lowerdir=$scratch/home:/usr" "$scratch/probe" 2>&1) ||
  skip "no overlay of /usr in this namespace ($why)"
umount "$scratch/probe"
# The completions of a package installed here, for either prefix.
hidden=()
for path in $(completion_paths /usr "$usr") $(completion_paths /usr/local "$usr_local"); do
  [[ ! -e $path ]] || hidden+=("$path")
done
cd "$scratch/home" || exit 1
dirs=$usr
[[ $prefix == /usr ]] || dirs=$usr_local
installed "$prefix" "$dirs"
summary
