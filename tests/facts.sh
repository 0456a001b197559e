# SPDX-License-Identifier: MIT
# Sourced by tests/init.sh: the tool's own facts as the tests expect them,
# each written here once.  Texts are printf %b cells: "\n" is a line end.

# The device and the tool's messages.
panel=/sys/class/backlight/intel_backlight
max_path=$panel/max_brightness
level_path=$panel/brightness
open_failure() { printf '%s' "\nCould not open the file $1\n"; }
no_max=$(open_failure "$max_path")
no_level=$(open_failure "$level_path")
refused="Unable to set brightness.  Check permissions"
exclusive="Increment, Decrement and Set are mutually exclusive options\n"
no_digits="No digits were found\n"
non_digit="Non digit in decimal value\n"
write_error="lumadjust: write error"
busy="lumadjust: other changes kept the brightness busy; this one was not made\n"

# libc's and argp's own texts, which the tool passes on.  These are glibc's,
# as the Debian package has them where nothing computes them (autopkgtest);
# libc_texts PROGRAM puts in their place those of the libc and argp that
# PROGRAM (tests/libc_texts.cpp, built with the tool) was built with.
range_text="Numerical result out of range"
no_space_text="No space left on device"
bad_descriptor_text="Bad file descriptor"
io_error_text="Input/output error"
see_help="Try \`lumadjust --help' or \`lumadjust --usage' for more information."
help_doc="Give this help list" usage_doc="Give a short usage message" version_doc="Print program version"
unknown_option="unrecognized option '--brighter'"
missing_argument="option requires an argument -- 'i'"
first_line_written=no stdout_buffered_at_start=no
# The tool's texts that hold libc's.
with_libc_texts() {
  out_of_range="strtol: $range_text\n"
  # Output lost to a full disk: glibc keeps a failed line buffered, and its
  # close says why; a libc that writes a first line of stdout at once (musl)
  # has seen the failure before, and the close has no reason left to give.
  full_output="$write_error: $no_space_text\n" full_at_first_line=$full_output
  [[ $first_line_written == no ]] || full_at_first_line="$write_error\n"
  # A run that printed nothing leaves stdout alone where it has no buffer
  # yet (glibc); a libc whose stdout has one from the start (musl) closes
  # it, and a close that fails is a write error.
  quiet_close_status=0 quiet_close_error=
  [[ $stdout_buffered_at_start == no ]] || quiet_close_status=1 quiet_close_error="$write_error: $io_error_text\n"
}
with_libc_texts
libc_texts() { # PROGRAM
  local assignments
  assignments=$("$1") || broken "$1 cannot tell libc's texts"
  eval "$assignments"
  "$1" --first-line >/dev/full && first_line_written=no || first_line_written=yes
  with_libc_texts
  echo "libc's texts as $1 has them: $range_text; $see_help; $help_doc; $unknown_option; first line written at once: $first_line_written; stdout buffered at start: $stdout_buffered_at_start"
}

# The version --version must give: project(VERSION) as ctest passes it, or
# the installed package's (debian/tests).
version=${LUMADJUST_VERSION:-"(LUMADJUST_VERSION, the version under test, is not set)"}

# A time no test run has: a file still bearing it was never written.
seeded_time=978307200

report() { # INCREMENT DECREMENT SET MAX LEVEL: the verbose report, as a cell
  printf 'Increment:%s; Decrement:%s, Set:%s\\nMax Brightness = %s\\nCurrent Brightness = %s\\n' "$@"
}

# The unprivileged user the permission cases run as: root ignores file modes.
unprivileged_id=65534
as_outsider=(setpriv --reuid=$unprivileged_id --regid=$unprivileged_id --clear-groups)

# render_manual PAGE: the manual as text, one line per paragraph, without
# wrapping, hyphenation or overstriking.
render_manual() { groff -man -Tutf8 -rLL=2000n -rHY=0 -P-cbu "$1" 2>/dev/null; }

# What a completion offers for lumadjust, as words.
all_short='-? -V -v'
all_long='--help --usage --verbose --version'

# check NAME GOT EXPECTED: the case passed when GOT and EXPECTED hold the
# same words, in any order.
check() {
  local got expected
  got=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  if [[ $got == "$expected" ]]; then
    verdict "$1"
  else
    verdict "$1" "offered:  ${got:-nothing}" "expected: ${expected:-nothing}"
  fi
}

# zsh_specs COMPLETION: the option specs that the zsh completion hands to
# _arguments, one a line, as zsh itself expands them.
zsh_specs() { zsh -c 'function _arguments { print -rl -- "$@" }; source $1' zsh "$1" 2>&1; }

# dynamically_linked ELF: true when ELF asks for a loader, and so for shared libraries.
dynamically_linked() { [[ $(LC_ALL=C readelf --program-headers "$1") == *"program interpreter"* ]]; }

# installed_files KIND PREFIX SOURCE-DIR BUILD-DIR NAME=DIR...: what
# SOURCE-DIR's tests/installed-files says KIND (install: `cmake --install`,
# package: the Debian package) puts under PREFIX, given the directories
# {NAME} as CMake takes them (below PREFIX, or absolute; empty: not
# installed): "PATH FROM" a line, sorted, PATH absolute and FROM the file of
# BUILD-DIR or SOURCE-DIR it copies.  Fails on a line it cannot read.
installed_files() {
  local kind=$1 prefix=$2 source=$3 build=$4 where path from rest pair
  shift 4
  while read -r where path from rest; do
    [[ -z $where || $where == '#'* ]] && continue
    if [[ ! $where =~ ^(both|install|package)$ || -z $from || -n $rest ]]; then
      echo "tests/installed-files: not WHERE PATH FROM: $where $path $from $rest" >&2
      return 1
    fi
    [[ $where == both || $where == "$kind" ]] || continue
    for pair in "$@"; do
      [[ $path != *"{${pair%%=*}}"* || -n ${pair#*=} ]] || continue 2
      path=${path//"{${pair%%=*}}"/${pair#*=}}
    done
    [[ $path == /* ]] || path=$prefix/$path
    from=${from//'{source}'/$source} from=${from//'{build}'/$build}
    if [[ $path$from == *[{}]* ]]; then
      echo "tests/installed-files: an unknown {name} in $path $from" >&2
      return 1
    fi
    echo "$path $from"
  done <"$source/tests/installed-files" | LC_ALL=C sort
}
