# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # its results are its callers'
# Sourced by the kernel guests' run scripts, after tests/init.sh (skip,
# broken, dynamically_linked): Debian's kernel, udev and the stand-in panel
# driver, fetched once into a cache that every guest and every worktree
# shares, and the QEMU boot.  What cannot be had here skips (exit 77) with
# the reason; a stand-in that cannot be made ends the run as broken (99);
# what the guest shows wrong prints "FAIL: ..." and returns 1.
#
#   runner_arguments LUMADJUST BUILD-TREE WORK-DIR   tool, tree, work
#   kernel_tools                     skips unless QEMU, apt and make are here
#   kernel_fetch                     kernel_abi, kernel_image, kernel_config
#   kernel_require OPTION...         skips unless each is built in (=y)
#   debian_unpack PACKAGE [VERSION]  unpacked_root, unpacked_version
#   udev_fetch                       udev_version, udev_root
#   panel_build WORK-DIR             panel_module (lumadjust_panel.ko)
#   busybox_tree DIR                 busybox and its applets' links in DIR
#   with_libraries ROOT FILE [AS]    FILE and its loader and libraries in ROOT
#   guest_run INITRD CONSOLE [MEMORY [QEMU-ARG...]]  the QEMU boot, its console
#   guest_judge LOG QEMU-STATUS CONSOLE  guest_status, from "lumadjust-guest: exit N"
#   boot_guest INITRD CONSOLE [MEMORY [QEMU-ARG...]]  both, the console the log

kernel_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# runner_arguments LUMADJUST BUILD-TREE WORK-DIR: a guest runner's own
# arguments, as tool, tree and work (made if missing).
runner_arguments() {
  if [[ $# -ne 3 ]]; then
    echo "usage: ${0##*/} LUMADJUST BUILD-TREE WORK-DIR" >&2
    exit 2
  fi
  tool=$(realpath "$1")
  tree=$(realpath "$2")
  mkdir -p "$3"
  work=$(realpath "$3")
}
kernel_cache=${XDG_CACHE_HOME:-$HOME/.cache}/lumadjust-kernel

kernel_tools() {
  local command
  for command in qemu-system-x86_64 apt-get apt-cache dpkg-deb make ldd readelf timeout; do
    command -v "$command" >/dev/null || skip "$command is not installed (scripts/deps qemu-system-x86)"
  done
}

# cache_fill DIR COMMAND...: runs COMMAND in a fresh directory beside DIR and
# renames it DIR when it succeeds, so that a guest sharing the cache sees
# DIR complete (DIR/complete) or not at all.  On failure, cache_why holds the
# end of COMMAND's output.
cache_fill() {
  local dir=$1 fresh
  shift
  [[ -e $dir/complete ]] && return 0
  if ! mkdir -p "${dir%/*}" || ! fresh=$(mktemp -d "$dir.fetch.XXXXXX") || ! chmod 0755 "$fresh"; then
    skip "cannot write the cache ${dir%/*}"
  fi
  if ! (cd "$fresh" && "$@") >"$fresh/fetch.log" 2>&1; then
    cache_why=$(tail -3 "$fresh/fetch.log")
    rm -rf "$fresh"
    return 1
  fi
  rm "$fresh/fetch.log" && touch "$fresh/complete"
  # Another guest may have filled it meanwhile: its copy is as good.
  mv -T "$fresh" "$dir" 2>/dev/null || rm -rf "$fresh"
  cache_why="another fetch left $dir incomplete"
  [[ -e $dir/complete ]]
}

# Unpacked once, never installed: the package's scripts touch the boot loader.
kernel_unpack() { # ABI, in the fresh directory
  apt-get download -q "linux-image-$1" && dpkg-deb -x linux-image-*.deb deb &&
    mv "deb/boot/vmlinuz-$1" vmlinuz && mv "deb/boot/config-$1" config && rm -rf deb linux-image-*.deb
}

kernel_fetch() {
  # The kernel that Debian's linux-image-amd64 depends on now, whose headers
  # scripts/deps installs.
  kernel_abi=$("$kernel_here/../../scripts/deps" --guest-kernel 2>/dev/null) ||
    skip "apt knows no linux-image-amd64 here (apt-get update?)"
  local dir=$kernel_cache/$kernel_abi
  [[ -e $dir/complete ]] || echo "fetching linux-image-$kernel_abi into $dir"
  cache_fill "$dir" kernel_unpack "$kernel_abi" ||
    skip "cannot download linux-image-$kernel_abi: $cache_why"
  kernel_image=$dir/vmlinuz kernel_config=$dir/config
}

kernel_require() {
  local option
  for option; do
    grep -qx "$option=y" "$kernel_config" || skip "linux-image-$kernel_abi lacks $option=y"
  done
}

debian_unpack() {
  local package=$1 dir
  unpacked_version=${2:-$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -1)}
  [[ -n $unpacked_version ]] || skip "apt knows no package $package"
  dir=$kernel_cache/$package-${unpacked_version//[:~]/_}
  # shellcheck disable=SC2016
  cache_fill "$dir" sh -c 'apt-get download -q "$1=$2" && dpkg-deb -x ./*.deb root && rm ./*.deb' sh "$package" "$unpacked_version" ||
    skip "cannot download $package $unpacked_version: $cache_why"
  unpacked_root=$dir/root
}

# udev as Debian ships it, unpacked beside the kernel.
udev_fetch() {
  debian_unpack udev
  udev_version=$unpacked_version udev_root=$unpacked_root
}

# The headers for kernel_abi, installed once; the module rebuilt by make
# whenever its source has changed.
panel_build() {
  local work=$1/module headers=/usr/src/linux-headers-$kernel_abi file
  if [[ ! -e $headers/Makefile ]]; then
    "$kernel_here/../../scripts/deps" "linux-headers-$kernel_abi" || skip "cannot install linux-headers-$kernel_abi"
  fi
  mkdir -p "$work"
  for file in lumadjust_panel.c Kbuild; do
    cmp -s "$kernel_here/$file" "$work/$file" || cp "$kernel_here/$file" "$work/$file"
  done
  if ! make -C "$headers" M="$work" modules >"$work/build.log" 2>&1; then
    tail -20 "$work/build.log"
    broken "the stand-in panel driver does not build against $headers"
  fi
  panel_module=$work/lumadjust_panel.ko
}

# busybox_tree DIR: the static busybox in DIR and a link there for each of
# its applets but itself.
busybox_tree() {
  local applet
  mkdir -p "$1" && cp "$(command -v busybox)" "$1/busybox" || return 1
  for applet in $(busybox --list); do
    [[ -e $1/$applet ]] || ln -s busybox "$1/$applet"
  done
}

# Copies FILE to the path AS (by default its own) in ROOT, with the ELF
# interpreter and every library it needs, when it has any.
with_libraries() {
  local root=$1 file=$2 as=${3:-$2} library
  mkdir -p "$root${as%/*}"
  cp -L "$file" "$root$as" || return 1
  dynamically_linked "$file" || return 0
  while read -r library; do
    [[ -e $root$library ]] && continue
    mkdir -p "$root${library%/*}"
    cp -L "$library" "$root$library" || return 1
  done < <(LD_LIBRARY_PATH=${LD_LIBRARY_PATH-} ldd "$file" | grep -o '/[^ ]*' | grep -v '^/.*:$')
}

# The one default of LUMADJUST_KERNEL_TIMEOUT, the seconds a guest may run:
# over seven times the 80 s that a guest took on two cores that a full CPU
# load shared.  ctest's own limit for the test must leave room for the
# fetching too.
kernel_timeout=${LUMADJUST_KERNEL_TIMEOUT:-600}

# guest_run INITRD CONSOLE [MEMORY [QEMU-ARG...]]: boots kernel_image with
# INITRD and writes the console to CONSOLE without carriage returns;
# returns QEMU's status (124 or 137: out of time).
# TCG only: a KVM guest was seen to hang at boot on these machines.  Two
# CPUs, so that two runs of the tool can race.  QEMU-ARGs (a disk, say) go
# on QEMU's command line; guest_cmdline, when set, replaces the kernel's.
guest_run() {
  local initrd=$1 console=$2 memory=${3:-512} status
  timeout --kill-after=5 "$kernel_timeout" \
    qemu-system-x86_64 -accel tcg -nodefaults -display none -serial stdio -no-reboot \
    -m "$memory" -smp 2 -kernel "$kernel_image" -initrd "$initrd" "${@:4}" \
    -append "${guest_cmdline:-console=ttyS0 rdinit=/init panic=-1 quiet}" </dev/null >"$console.raw" 2>"$console.qemu"
  status=$?
  tr -d '\r' <"$console.raw" >"$console"
  return $status
}

# guest_judge LOG QEMU-STATUS CONSOLE: sets guest_status to N from the last
# "lumadjust-guest: exit N" of LOG; when there is none, fails with
# guest_failure saying why, from QEMU-STATUS and what QEMU said.
guest_judge() {
  local log=$1 status=$2 console=$3
  guest_status=$(sed -n 's/^lumadjust-guest: exit \([0-9]*\)$/\1/p' "$log" | tail -1)
  [[ -z $guest_status ]] || return 0
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    guest_failure="FAIL: the guest ran out of $kernel_timeout s (LUMADJUST_KERNEL_TIMEOUT)"
  else
    guest_failure="FAIL: the guest died before its cases ended (qemu exit status $status)"
  fi
  guest_failure+=$'\n'$(sed 's/^/qemu: /' "$console.qemu" | tail -5)
  return 1
}

# Boots a guest whose init prints "lumadjust-guest: exit N" last on the
# console: guest_run, then guest_judge on the console.
boot_guest() {
  local status
  guest_run "$@"
  status=$?
  guest_judge "$2" "$status" "$2"
}
