#!/usr/bin/env bash
# The shipped lumadjust on a real Linux kernel: boots Debian's own kernel
# under QEMU with a stand-in panel driver (lumadjust_panel.ko, a real
# backlight-class device intel_backlight), real udev and the packaged rule,
# and runs the cases of guest.sh there.  Results come back over the serial
# console; a guest that dies or times out fails.
#
#   tests/kernel/run.sh LUMADJUST BUILD-TREE WORK-DIR
#
# BUILD-TREE is the tree LUMADJUST was built in (installed with cmake
# --install); WORK-DIR keeps the module's build and a second configured tree
# between runs.  The kernel is cached under
# ${XDG_CACHE_HOME:-~/.cache}/lumadjust-kernel/ABI.  Exits 77 (skipped) with
# the reason when QEMU or the kernel cannot be had.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../init.sh"

if [[ $# -ne 3 ]]; then
  echo "usage: ${0##*/} LUMADJUST BUILD-TREE WORK-DIR" >&2
  exit 2
fi
tool=$(realpath "$1")
tree=$(realpath "$2")
mkdir -p "$3"
work=$(realpath "$3")
source_dir=$(realpath "$here/../..")
started=$SECONDS

for command in qemu-system-x86_64 busybox cpio apt-get apt-cache dpkg-deb make ldd readelf; do
  command -v "$command" >/dev/null || skip "$command is not installed (scripts/deps qemu-system-x86 busybox-static cpio)"
done
if dynamically_linked "$(command -v busybox)"; then
  skip "busybox is not the static one (busybox-static)"
fi

# The kernel that Debian's linux-image-amd64 depends on now.
abi_now() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -1
}
abi=$(abi_now)
if [[ -z $abi && $EUID -eq 0 ]]; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null 2>&1
  abi=$(abi_now)
fi
[[ -n $abi ]] || skip "apt knows no linux-image-amd64 here (apt-get update?)"

# Unpacked once, never installed: the package's scripts touch the boot loader.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/lumadjust-kernel/$abi
if [[ ! -e $cache/complete ]]; then
  echo "fetching linux-image-$abi into $cache"
  rm -rf "$cache" && mkdir -p "$cache/deb" || skip "cannot write the cache $cache"
  if ! (cd "$cache/deb" && apt-get download -q "linux-image-$abi" >download.log 2>&1) ||
    ! dpkg-deb -x "$cache"/deb/linux-image-*.deb "$cache/deb/root"; then
    reason=$(tail -3 "$cache/deb/download.log" 2>/dev/null)
    rm -rf "$cache"
    skip "cannot download linux-image-$abi: $reason"
  fi
  cp "$cache/deb/root/boot/vmlinuz-$abi" "$cache/vmlinuz" &&
    cp "$cache/deb/root/boot/config-$abi" "$cache/config" || {
    rm -rf "$cache"
    echo "FAIL: linux-image-$abi has no /boot/vmlinuz-$abi"
    exit 1
  }
  rm -rf "$cache/deb"
  touch "$cache/complete"
fi
for option in CONFIG_BACKLIGHT_CLASS_DEVICE CONFIG_DEVTMPFS CONFIG_BLK_DEV_INITRD CONFIG_SERIAL_8250; do
  # Each is needed built in: the guest loads no module but the panel.
  grep -qx "$option=y" "$cache/config" || skip "linux-image-$abi lacks $option=y"
done

headers=/usr/src/linux-headers-$abi
if [[ ! -e $headers/Makefile ]]; then
  "$source_dir/scripts/deps" "linux-headers-$abi" || skip "cannot install linux-headers-$abi"
fi

# udev as Debian ships it, unpacked beside the kernel; only its daemon runs.
udev_version=$(apt-cache show --no-all-versions udev 2>/dev/null | sed -n 's/^Version: //p' | head -1)
[[ -n $udev_version ]] || skip "apt knows no package udev"
udev_dir=${cache%/*}/udev-${udev_version//[:~]/_}
if [[ ! -e $udev_dir/complete ]]; then
  rm -rf "$udev_dir" && mkdir -p "$udev_dir/deb"
  if ! (cd "$udev_dir/deb" && apt-get download -q "udev=$udev_version" >download.log 2>&1) ||
    ! dpkg-deb -x "$udev_dir"/deb/udev_*.deb "$udev_dir/root"; then
    reason=$(tail -3 "$udev_dir/deb/download.log" 2>/dev/null)
    rm -rf "$udev_dir"
    skip "cannot download udev: $reason"
  fi
  rm -rf "$udev_dir/deb"
  touch "$udev_dir/complete"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The module, rebuilt by make whenever its source has changed.
mkdir -p "$work/module"
for file in lumadjust_panel.c Kbuild; do
  cmp -s "$here/$file" "$work/module/$file" || cp "$here/$file" "$work/module/$file"
done
if ! make -C "$headers" M="$work/module" modules >"$scratch/module.log" 2>&1; then
  echo "FAIL: the stand-in panel driver does not build against $headers"
  tail -20 "$scratch/module.log"
  exit 1
fi

# Installed with cmake --install for the prefix /usr and for the default
# one: the tree as built where it has that prefix, else a tree of its own
# configured from the same source.
prefix_of() { sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$1/CMakeCache.txt"; }
: >"$scratch/install.log"
for prefix in /usr /usr/local; do
  install_tree=$work/prefix${prefix//\//-}
  if [[ $(prefix_of "$tree") == "$prefix" ]]; then
    install_tree=$tree
  else
    # /usr/local is the default: configured without a prefix.
    args=()
    [[ $prefix == /usr/local ]] || args=(-DCMAKE_INSTALL_PREFIX="$prefix")
    if ! cmake -S "$source_dir" -B "$install_tree" -DBUILD_TESTING=OFF "${args[@]}" >>"$scratch/install.log" 2>&1 ||
      ! cmake --build "$install_tree" --parallel "$(nproc)" >>"$scratch/install.log" 2>&1; then
      echo "FAIL: cannot build a tree for the prefix $prefix"
      tail -20 "$scratch/install.log"
      exit 1
    fi
  fi
  stage=$scratch/stage/$(prefix_of "$install_tree" | tr / _)
  if ! DESTDIR=$stage cmake --install "$install_tree" >>"$scratch/install.log" 2>&1; then
    echo "FAIL: cmake --install $install_tree"
    tail -20 "$scratch/install.log"
    exit 1
  fi
  prefix_of "$install_tree" >"$stage.prefix"
done

# The guest's root, laid out merged as Debian 12 is.
root=$scratch/root
mkdir -p "$root"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc,proc,sys,dev,run,tmp,root,test,stage}
for dir in bin sbin lib lib64; do ln -s "usr/$dir" "$root/$dir"; done

# Copies FILE to the path AS (by default its own) in the guest, with the ELF
# interpreter and every library it needs, when it has any.
with_libraries() {
  local file=$1 as=${2:-$1} library
  mkdir -p "$root${as%/*}"
  cp -L "$file" "$root$as" || return 1
  dynamically_linked "$file" || return 0
  while read -r library; do
    [[ -e $root$library ]] && continue
    mkdir -p "$root${library%/*}"
    cp -L "$library" "$root$library" || return 1
  done < <(LD_LIBRARY_PATH=${LD_LIBRARY_PATH-} ldd "$file" | grep -o '/[^ ]*' | grep -v '^/.*:$')
}
problems=()
cp "$(command -v busybox)" "$root/usr/bin/busybox"
for applet in $(busybox --list); do
  [[ -e $root/usr/bin/$applet ]] || ln -s busybox "$root/usr/bin/$applet"
done
# The real tools where the test relies on them: bash for init.sh, the
# rule's chgrp and chmod, util-linux's setpriv and the README's flock.
for file in /bin/bash /bin/chgrp /bin/chmod /usr/bin/setpriv /usr/bin/flock; do
  rm -f "$root$file"
  with_libraries "$file" || problems+=("cannot copy $file")
done
rm -f "$root/usr/bin/udevadm"
with_libraries "$udev_dir/root/bin/udevadm" /usr/bin/udevadm || problems+=("cannot copy udevadm")
mkdir -p "$root/usr/lib/systemd" "$root/usr/lib/udev/rules.d" "$root/etc/udev/rules.d"
ln -s /usr/bin/udevadm "$root/usr/lib/systemd/systemd-udevd"
with_libraries "$tool" /test/lumadjust || problems+=("cannot copy $tool")
cp "$work/module/lumadjust_panel.ko" "$here/guest.sh" "$here/../init.sh" "$root/test/"
# A sanitizer build's settings go along with it.
declare -p ASAN_OPTIONS UBSAN_OPTIONS >"$root/test/environment" 2>/dev/null
cp -a "$scratch/stage/." "$root/stage/"
cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
member:x:1000:1000:member of video:/tmp:/bin/sh
outsider:x:1001:1001:not in video:/tmp:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
video:x:44:member
member:x:1000:
outsider:x:1001:
EOF
cat >"$root/init" <<'EOF'
#!/bin/bash
export PATH=/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
ln -s /proc/self/fd /dev/fd
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
cd /test && bash ./guest.sh
echo "lumadjust-guest: exit $?"
reboot -f
EOF
chmod 0755 "$root/init" "$root/test"
if [[ ${#problems[@]} -gt 0 ]]; then
  printf 'FAIL: %s\n' "${problems[@]}"
  exit 1
fi
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$scratch/initrd" || {
  echo "FAIL: cannot pack the initramfs"
  exit 1
}

if dynamically_linked "$tool"; then
  linkage="linked against shared libraries ($(ldd "$tool" | grep -c '/'))"
else
  linkage="statically linked"
fi
echo "lumadjust under test: $1, $linkage"
echo "kernel: Debian linux-image-$abi; udev $udev_version; installed for $(cat "$scratch"/stage/*.prefix | tr '\n' ' ')"
prepared=$SECONDS

# TCG only: a KVM guest was seen to hang at boot on these machines.  Two
# CPUs, so that two runs of the tool can race.
timeout --kill-after=5 "${LUMADJUST_KERNEL_TIMEOUT:-240}" \
  qemu-system-x86_64 -accel tcg -nodefaults -display none -serial stdio -no-reboot \
  -m 512 -smp 2 -kernel "$cache/vmlinuz" -initrd "$scratch/initrd" \
  -append 'console=ttyS0 rdinit=/init panic=-1 quiet' </dev/null >"$scratch/console" 2>"$scratch/qemu.err"
qemu_status=$?
tr -d '\r' <"$scratch/console" >"$scratch/console.txt"
sed -n '/^lumadjust-guest: /!p' "$scratch/console.txt"
echo "boot and cases: $((SECONDS - prepared)) s, whole run $((SECONDS - started)) s"

guest_status=$(sed -n 's/^lumadjust-guest: exit \([0-9]*\)$/\1/p' "$scratch/console.txt" | tail -1)
if [[ -z $guest_status ]]; then
  if [[ $qemu_status -eq 124 || $qemu_status -eq 137 ]]; then
    echo "FAIL: the guest timed out"
  else
    echo "FAIL: the guest died before its cases ended (qemu exit status $qemu_status)"
  fi
  sed 's/^/qemu: /' "$scratch/qemu.err" | tail -5
  exit 1
fi
[[ $guest_status -eq 0 ]]
