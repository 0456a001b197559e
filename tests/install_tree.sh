#!/usr/bin/env bash
# What `cmake --install` puts where, for several prefixes and settings: each
# case configures and builds a tree of its own and installs it into a DESTDIR.
#
#   tests/install_tree.sh SOURCE-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cases.sh"

source_dir=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rule=90-lumadjust-backlight.rules
# Where each file must come from, by the name it is installed under.
origin() {
  case ${1##*/} in
    lumadjust) [[ $1 == */bin/* ]] && echo "$build/lumadjust" || echo "$source_dir/packaging/completions/lumadjust.bash" ;;
    lumadjust.1) echo "$build/packaging/lumadjust.1" ;;
    _lumadjust | lumadjust.fish) echo "$source_dir/packaging/completions/${1##*/}" ;;
    "$rule") echo "$source_dir/packaging/$rule" ;;
    README.md | LICENSE) echo "$source_dir/${1##*/}" ;;
  esac
}


check_case() { # NAME PREFIX CMAKE-ARGS RULE-DIR FILE...
  local name=$1 prefix=$2 args=$3 rule_dir=$4
  shift 4
  local n=$((passed + failed)) destdir expected got file from mode problems=()
  build=$scratch/build$n destdir=$scratch/root$n
  local -a cmake_args
  read -ra cmake_args <<<"$args"
  if ! cmake -S "$source_dir" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF \
    "${cmake_args[@]}" >"$scratch/log" 2>&1 ||
    ! cmake --build "$build" --parallel "$(nproc)" >>"$scratch/log" 2>&1 ||
    ! DESTDIR=$destdir cmake --install "$build" >>"$scratch/log" 2>&1; then
    verdict "$name" "build or install failed: $(tail -20 "$scratch/log")"
    return
  fi

  expected=$(printf '%s\n' "$rule_dir/$rule" "$@" | LC_ALL=C sort)
  got=$(cd "$destdir" && find . -type f -o -type l | sed 's|^\./|/|' | LC_ALL=C sort)
  [[ $got == "$expected" ]] || problems+=("installed: $(tr '\n' ' ' <<<"$got")" "expected:  $(tr '\n' ' ' <<<"$expected")")
  while read -r file; do
    [[ -f $destdir$file ]] || continue
    from=$(origin "$file")
    cmp -s "$destdir$file" "$from" || problems+=("$file is not $from")
    mode=$(stat -c %a "$destdir$file")
    if [[ $file == */bin/* ]]; then
      [[ $mode == 755 ]] || problems+=("$file has mode $mode, not 755")
    else
      [[ $mode == 644 ]] || problems+=("$file has mode $mode, not 644")
    fi
  done <<<"$expected"
  # The manifest names the files without DESTDIR: nothing went elsewhere.
  got=$(LC_ALL=C sort "$build/install_manifest.txt")
  [[ $got == "$expected" ]] || problems+=("install_manifest.txt: $(tr '\n' ' ' <<<"$got")")
  # The manual sends people to the rule where it really lies.
  grep -qF -- "$rule_dir/$rule" "$destdir$prefix/share/man/man1/lumadjust.1" 2>/dev/null ||
    problems+=("the manual does not name $rule_dir/$rule")
  verdict "$name" "${problems[@]}"
}

docs() { # PREFIX: the files that every install has besides the rule
  printf '%s\n' "$1/bin/lumadjust" "$1/share/man/man1/lumadjust.1" \
    "$1/share/bash-completion/completions/lumadjust" "$1/share/fish/vendor_completions.d/lumadjust.fish" \
    "$1/share/doc/lumadjust/README.md" "$1/share/doc/lumadjust/LICENSE"
}

# udev reads /usr/lib, /usr/local/lib and /etc, nothing under another prefix.
mapfile -t files < <(docs /usr/local)
check_case "prefix /usr/local: the rule in /usr/local/lib, zsh in site-functions" /usr/local "" \
  /usr/local/lib/udev/rules.d "${files[@]}" /usr/local/share/zsh/site-functions/_lumadjust
mapfile -t files < <(docs /opt/lumadjust)
check_case "another prefix: the rule in /etc" /opt/lumadjust "" /etc/udev/rules.d \
  "${files[@]}" /opt/lumadjust/share/zsh/site-functions/_lumadjust
mapfile -t files < <(docs /usr)
check_case "prefix /usr: the rule in /usr/lib, zsh in vendor-completions" /usr "" /usr/lib/udev/rules.d \
  "${files[@]}" /usr/share/zsh/vendor-completions/_lumadjust
mapfile -t files < <(docs /opt/lumadjust)
check_case "settings for the rule and zsh are honoured" /opt/lumadjust \
  "-DLUMADJUST_UDEV_RULES_DIR=lib/udev/rules.d -DLUMADJUST_ZSH_COMPLETION_DIR=/etc/zsh/completions" \
  /opt/lumadjust/lib/udev/rules.d "${files[@]}" /etc/zsh/completions/_lumadjust

summary
