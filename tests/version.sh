#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The version is written once, in project(VERSION), with the release's day
# beside it.  NEWS's newest entry names both; debian/changelog's newest entry
# is for that upstream version, whatever Debian revision or suffix it bears,
# and configuring never reads it; the PKGBUILD's pkgver, which makepkg needs
# written out, is that version.
#
#   tests/version.sh news SOURCE-DIR VERSION DATE
#   tests/version.sh debian SOURCE-DIR VERSION
#   tests/version.sh arch SOURCE-DIR VERSION
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
what=$1 source_dir=$2 upstream=$3

# upstream_of DEBIAN-VERSION: the upstream version, less the epoch and the
# revision (after the last "-"), and less a suffix a Debian upload adds to a
# version without a revision (+b1, +nmu1, +deb13u1, ~bpo12+1, +dfsg).
upstream_of() {
  local v=$1
  [[ $v != *:* ]] || v=${v#*:}
  [[ $v != *-* ]] || v=${v%-*}
  v=${v%%[+~]*}
  printf '%s' "$v"
}

case $what in
  news)
    date=$4
    entry=$(grep -m1 '^[0-9]' "$source_dir/NEWS")
    problems=()
    [[ $entry == "$upstream ($date)" ]] || problems+=("NEWS's newest entry is \"$entry\", not \"$upstream ($date)\"")
    verdict "NEWS's newest entry: $upstream ($date), as CMakeLists.txt says" "${problems[@]}"
    ;;
  debian)
    release_case() { # CHANGELOG-VERSION UPSTREAM SAME
      local got=no
      [[ $(upstream_of "$1") == "$2" ]] && got=yes
      [[ $got == "$3" ]] && verdict "$1 is $([[ $3 == yes ]] || echo "not ")of upstream $2" ||
        verdict "$1 is $([[ $3 == yes ]] || echo "not ")of upstream $2" "upstream_of says $(upstream_of "$1")"
    }
    # changelog version | upstream | the same release
    rows release_case <<'TABLE'
0.1-1           | 0.1 | yes
0.1-1+b1        | 0.1 | yes
0.1-1.1         | 0.1 | yes
0.1+nmu1        | 0.1 | yes
0.1+b1          | 0.1 | yes
0.1-1~bpo12+1   | 0.1 | yes
0.1-1+deb13u1   | 0.1 | yes
0.1+dfsg-2      | 0.1 | yes
1:0.1-1         | 0.1 | yes
0.1             | 0.1 | yes
0.2-1           | 0.1 | no
0.10-1          | 0.1 | no
0.1.1-1         | 0.1 | no
0.1.1           | 0.1 | no
1:0.2-1+b1      | 0.1 | no
TABLE
    head=$(grep -m1 '^[a-z0-9]' "$source_dir/debian/changelog")
    if [[ $head =~ ^lumadjust\ \(([^\)\ ]+)\)\  ]]; then
      release_case "${BASH_REMATCH[1]}" "$upstream" yes
    else
      verdict "debian/changelog's newest entry names a version" "it begins: $head"
    fi
    ;;
  arch)
    pkgver=$(sed -n "s/^pkgver=['\"]\{0,1\}\([^'\" ]*\)['\"]\{0,1\} *$/\1/p" "$source_dir/packaging/arch/PKGBUILD")
    problems=()
    [[ $pkgver == "$upstream" ]] ||
      problems+=("packaging/arch/PKGBUILD has pkgver=${pkgver:-(none)}, not $upstream (bump it with project(VERSION))")
    verdict "the PKGBUILD's pkgver is $upstream, as CMakeLists.txt says" "${problems[@]}"
    ;;
  *) fail "usage: ${0##*/} news|debian|arch SOURCE-DIR VERSION [DATE]" ;;
esac
summary
