#!/usr/bin/env bash
# The shell completions of lumadjust: bash driven through COMP_WORDS and
# COMP_CWORD, fish through `complete -C`, zsh parsed; then each found by its
# own shell, started as a user starts it, after `cmake --install` for the
# prefixes /usr and /usr/local.  Each install, made into a DESTDIR, is laid
# over /usr and /etc in a private mount namespace.
#
#   tests/completions.sh SOURCE-DIR
#
# Skipped (exit 77, a failure under CI=true) with the reason when a shell,
# bash-completion or a mount namespace is missing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
self=$(realpath "${BASH_SOURCE[0]}")

for shell in bash zsh fish; do
  command -v $shell >/dev/null || skip "$shell is not installed"
done
bash_completion=/usr/share/bash-completion/bash_completion
[[ -f $bash_completion ]] || skip "bash-completion is not installed"

all_short='-? -V -v'
all_long='--help --usage --verbose --version'

check() { # NAME GOT EXPECTED
  local got expected
  got=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  if [[ $got == "$expected" ]]; then
    verdict "$1"
  else
    verdict "$1" "offered:  ${got:-nothing}" "expected: ${expected:-nothing}"
  fi
}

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
  if ! cmake -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF >"$scratch/log" 2>&1 ||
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

if [[ ${1-} == --from-namespace ]]; then
  source_dir=$3 scratch=$4
  if ! private_namespace "$2"; then
    echo "FAIL: refusing to mount over /usr and /etc: this is no mount namespace of its own"
    exit 1
  fi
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
  installed "$5" "$6"
  summary
  exit
fi

dir=$(realpath "$1")/completions
# Run where a file named like an option lies, so that an option left open to
# pathname expansion ("-?") shows up.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch ./-a ./-x

# bash splits at "=" by default (COMP_WORDBREAKS), so "--inc=5" comes as the
# three words "--inc", "=" and "5"; the last word is the one at the cursor.
# words | offered
bash_cases() {
  cat <<TABLE
lumadjust ''                  | $all_short $all_long -i --inc -d --dec -s --set
lumadjust -                   | $all_short $all_long -i --inc -d --dec -s --set
lumadjust --                  | $all_long --inc --dec --set
lumadjust --v                 | --verbose --version
lumadjust -i 5 ''             | $all_short $all_long -i --inc
lumadjust -i 5 --             | $all_long --inc
lumadjust -i5 -               | $all_short $all_long -i --inc
lumadjust -vd5 -              | $all_short $all_long -d --dec
lumadjust -v -s 3 -v ''       | $all_short $all_long -s --set
lumadjust --dec 3 -           | $all_short $all_long -d --dec
lumadjust --dec = 3 -         | $all_short $all_long -d --dec
lumadjust --set=3 -           | $all_short $all_long -s --set
lumadjust -i -5 -             | $all_short $all_long -i --inc
lumadjust -i 5 --s            |
lumadjust -i ''               |
lumadjust -vi ''              |
lumadjust --inc ''            |
lumadjust --inc =             |
lumadjust --inc = 4           |
lumadjust --set=              |
lumadjust -i 5 -- ''          |
TABLE
}

while IFS='|' read -r words offered; do
  words=$(trim "$words")
  got=$(bash --norc --noprofile -c '
    source "$1"
    eval "COMP_WORDS=($2)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
    _lumadjust lumadjust "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s " "${COMPREPLY[@]}"' bash "$dir/lumadjust.bash" "$words" 2>&1)
  check "bash: $words" "$got" "$offered"
done < <(bash_cases)

# The bash file must register itself for the command.
got=$(bash --norc --noprofile -c 'source "$1" && complete -p lumadjust' bash "$dir/lumadjust.bash" 2>&1)
check "bash: registered for lumadjust" "$got" "complete -F _lumadjust lumadjust"

# command line up to the cursor | offered
fish_cases() {
  cat <<TABLE
lumadjust -              | $all_short $all_long -i --inc -d --dec -s --set
lumadjust --             | $all_long --inc --dec --set
lumadjust -i 5 -         | $all_short $all_long -i --inc
lumadjust -vd5 -         | $all_short $all_long -d --dec
lumadjust --dec 3 -      | $all_short $all_long -d --dec
lumadjust --set=3 --     | $all_long --set
lumadjust -i -5 -        | $all_short $all_long -i --inc
lumadjust -i             |
lumadjust --inc=         |
lumadjust                |
TABLE
}

while IFS='|' read -r line offered; do
  line=$(trim "$line")
  # A trailing blank moves the cursor to a new, empty word.
  case $line in *-i|lumadjust) line+=' ' ;; esac
  got=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2] | string replace -r "\t.*" ""' \
    "$dir/lumadjust.fish" "$line" 2>&1 | tr '\n' ' ')
  check "fish: '$line'" "$got" "$offered"
done < <(fish_cases)

# zsh itself expands the specs, handed to a stand-in for _arguments: each
# option with what it excludes ("*" when it may come again).
specs=$(zsh_specs "$dir/_lumadjust" |
  sed -nE '/\[/s/^(\*?)(\(([^)]*)\))?([^[+=]+)([+=]?).*/\4|\1\3|\5/p' | sed 's/\\//g')
# option | excludes | argument ("+" or "=": an INT follows)
while IFS='|' read -r option excludes argument; do
  got=$(grep -F -- "$option|" <<<"$specs" | grep -m1 -- "^$option|")
  check "zsh: $option excludes ${excludes:-nothing}" "$got" "$option|$excludes|$argument"
done <<TABLE
-v|*|
--verbose|*|
-i|-d --dec -s --set|+
--inc|-d --dec -s --set|=
-d|-i --inc -s --set|+
--dec|-i --inc -s --set|=
-s|-i --inc -d --dec|+
--set|-i --inc -d --dec|=
-?|- *|
--help|- *|
--usage|- *|
-V|- *|
--version|- *|
TABLE

for shell in zsh fish; do
  file=$dir/_lumadjust
  [[ $shell == fish ]] && file=$dir/lumadjust.fish
  if why=$($shell -n "$file" 2>&1); then
    check "$shell -n ${file##*/}" "" ""
  else
    check "$shell -n ${file##*/}" "$why" ""
  fi
done

# The installs, each in a namespace of its own; their cases count with these.
# Where none can be made, the cases above still decide a failure.
status=0
why=$(new_mount_namespace 2>&1) || status=$?
if [[ $status != 0 ]]; then
  echo "$why"
  summary || exit 1
  exit "$status"
fi
new_mount_namespace
for prefix in /usr /usr/local; do
  dirs=$usr
  [[ $prefix == /usr ]] || dirs=$usr_local
  mkdir "$scratch/installs${prefix//\//-}"
  "${ns[@]}" "$self" --from-namespace "$(readlink /proc/self/ns/mnt)" "${dir%/completions}" \
    "$scratch/installs${prefix//\//-}" "$prefix" "$dirs" >"$scratch/installed" 2>&1
  status=$?
  cat "$scratch/installed"
  # The cases above stand; a skip says the installs could not be tried.
  if [[ $status == 77 ]]; then
    summary || exit 1
    exit 77
  fi
  passed=$((passed + $(grep -c '^ok ' "$scratch/installed")))
  failed=$((failed + $(grep -c '^FAIL' "$scratch/installed")))
  [[ $status == 0 ]] || verdict "the install for $prefix ran to its end" "exit status $status"
done
summary
