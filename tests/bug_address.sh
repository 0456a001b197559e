#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# LUMADJUST_BUG_ADDRESS takes a mail address in angle brackets or a tracker's
# URL, and nothing a C string literal or the manual could not hold as it is.
#
#   tests/bug_address.sh cmake/bug_address.cmake
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
check_file=$1

address_case() { # NAME VALUE TAKEN
  local value got=refused out
  value=$(printf '%b' "$2")
  out=$(cmake -DLUMADJUST_BUG_ADDRESS="$value" -P "$check_file" 2>&1) && got=taken
  [[ $got == "$3" ]] && verdict "$1: $3" || verdict "$1: $3" "it was $got: $out"
}

# name | value (printf %b) | taken or refused
rows address_case <<'TABLE'
a mail address               | <bugs@example.org>                                   | taken
Fedora's tracker             | https://bugzilla.redhat.com/                         | taken
Arch's tracker               | https://gitlab.archlinux.org/archlinux/packaging/packages/lumadjust/-/issues | taken
a plain http URL             | http://bugs.example.org/lumadjust                    | taken
no angle brackets            | bugs@example.org                                     | refused
an open angle bracket        | <bugs@example.org                                    | refused
two addresses                | <a@example.org> <b@example.org>                      | refused
no @                         | <bugs.example.org>                                   | refused
a quote in an address        | <bu"gs@example.org>                                  | refused
a quote in a URL             | https://example.org/"bugs                            | refused
a backslash in a URL         | https://example.org/\\bugs                           | refused
a line end in a URL          | https://example.org/\nbugs                           | refused
a space in a URL             | https://example.org/a bug                            | refused
another scheme               | ftp://example.org/bugs                               | refused
nothing after the scheme     | https://                                             | refused
TABLE
summary
