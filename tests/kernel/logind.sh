#!/usr/bin/env bash
# The shipped lumadjust asking a real systemd-logind: boots Debian's kernel
# under QEMU with Debian 12's systemd as PID 1, a user logged in on tty1 by
# autologin (and again on tty2, in the background), the stand-in panel
# driver and no udev rule, so that only logind can grant the write; the
# cases of logind-guest.sh run there.  The root file system is built from
# Debian's packages with mmdebstrap, cached as an ext4 image keyed on its
# package list, and booted as a snapshot, never written; the results come
# back on a second disk, read with debugfs once the guest is off.
#
#   tests/kernel/logind.sh LUMADJUST BUILD-TREE WORK-DIR
#
# BUILD-TREE is the tree LUMADJUST was built in (installed with cmake
# --install); WORK-DIR keeps the module's build.  Exits 77 (skipped) with the
# reason when QEMU, mmdebstrap, the kernel or the packages cannot be had.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../init.sh"
source "$here/kernel.sh"

runner_arguments "$@"
started=$SECONDS

kernel_tools
for command in mmdebstrap mke2fs debugfs busybox cpio depmod modinfo; do
  command -v "$command" >/dev/null ||
    skip "$command is not installed (scripts/deps mmdebstrap e2fsprogs busybox-static cpio kmod)"
done
dynamically_linked "$(command -v busybox)" && skip "busybox is not the static one (busybox-static)"
# mmdebstrap and mke2fs -d keep owners and modes only when run as root.
[[ $EUID -eq 0 ]] || skip "the guest's root file system is built as root"
dynamically_linked "$tool" || skip "$tool is static, and the static build has no logind fallback"

kernel_fetch
kernel_require CONFIG_BACKLIGHT_CLASS_DEVICE CONFIG_DEVTMPFS CONFIG_BLK_DEV_INITRD CONFIG_SERIAL_8250 CONFIG_VT \
  CONFIG_CGROUPS
panel_build "$work" || exit 1

# The root file system: Debian 12 with systemd, logind and the bus, and the
# tools the cases use (busctl with systemd, dbus-monitor, setpriv, flock).
suite=bookworm
mirror=http://deb.debian.org/debian
packages=(systemd systemd-sysv dbus dbus-bin libpam-systemd udev util-linux login kmod passwd)
rootfs_build() { # in the fresh directory
  local list
  list=$(IFS=,; echo "${packages[*]}")
  mmdebstrap --variant=apt --include="$list" "$suite" tree "$mirror" &&
    mke2fs -q -t ext4 -d tree root.img 1G && rm -rf tree
}
# Built anew when the packages or the way they are built change.
key=$(printf '%s\n' "$suite" "$mirror" "${packages[@]}" "$(declare -f rootfs_build)" | sha256sum | cut -c1-16)
rootfs=$kernel_cache/rootfs-$suite-$key
[[ -e $rootfs/complete ]] || echo "building Debian $suite with ${packages[*]} into $rootfs"
cache_fill "$rootfs" rootfs_build || skip "cannot build the root file system with mmdebstrap: $cache_why"

# The modules that reach the root disk, and those they need, from the
# kernel's own package.
debian_unpack "linux-image-$kernel_abi"
modules=$unpacked_root/lib/modules/$kernel_abi
boot_modules=(virtio_pci virtio_blk crc32c_generic ext4)
module_files() { # NAME...: the files of the modules and of those they need, below $modules
  local name file needs
  for name; do
    file=$(cd "$modules" && find kernel -name "$name.ko" | head -1)
    [[ -n $file ]] || return 1
    echo "$file"
    IFS=, read -ra needs < <(modinfo -F depends "$modules/$file")
    module_files "${needs[@]}" || return 1
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The initramfs: busybox, the modules and, in /overlay, what this run puts
# on the snapshot of the root before switching to it.
initramfs=$scratch/initramfs
overlay=$initramfs/overlay
mkdir -p "$initramfs"/{bin,proc,sys,dev,newroot} "$initramfs/lib/modules/$kernel_abi" "$overlay"
cp "$(command -v busybox)" "$initramfs/bin/busybox"
for applet in $(busybox --list); do
  [[ -e $initramfs/bin/$applet ]] || ln -s busybox "$initramfs/bin/$applet"
done
files=$(module_files "${boot_modules[@]}") || { echo "FAIL: no ${boot_modules[*]} in linux-image-$kernel_abi"; exit 1; }
for file in $(sort -u <<<"$files"); do
  mkdir -p "$initramfs/lib/modules/$kernel_abi/${file%/*}"
  cp "$modules/$file" "$initramfs/lib/modules/$kernel_abi/$file"
done
depmod -b "$initramfs" "$kernel_abi" || { echo "FAIL: depmod on the initramfs"; exit 1; }
cat >"$initramfs/init" <<EOF
#!/bin/busybox sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in ${boot_modules[*]}; do modprobe \$module || echo "lumadjust-guest: no \$module"; done
for _ in \$(seq 100); do [ -b /dev/vda ] && break; sleep 0.1; done
mount -t ext4 /dev/vda /newroot || { echo "lumadjust-guest: cannot mount the root"; poweroff -f; }
cp -a /overlay/. /newroot/
cat /overlay.passwd >>/newroot/etc/passwd
cat /overlay.shadow >>/newroot/etc/shadow
cat /overlay.group >>/newroot/etc/group
sed -i 's/^video:x:\([0-9]*\):\$/video:x:\1:member/' /newroot/etc/group
umount /proc /sys /dev
exec switch_root /newroot /sbin/init
EOF
chmod 0755 "$initramfs/init"

# Users: owner logs in on tty1 and tty2 and is not in video; member is in
# video; other is neither.
printf '%s\n' 'owner:x:1000:1000::/home/owner:/bin/bash' 'member:x:1001:1001::/home/member:/bin/bash' \
  'other:x:1002:1002::/home/other:/bin/bash' >"$initramfs/overlay.passwd"
printf '%s:!:20000:0:99999:7:::\n' owner member other >"$initramfs/overlay.shadow"
printf '%s\n' owner:x:1000: member:x:1001: other:x:1002: >"$initramfs/overlay.group"
for user in owner:1000 member:1001 other:1002; do
  mkdir -p "$overlay/home/${user%:*}" && chown "${user#*:}:${user#*:}" "$overlay/home/${user%:*}"
done
etc=$overlay/etc
mkdir -p "$etc/systemd/system/getty.target.wants" "$etc/systemd/system/multi-user.target.wants"
echo 0123456789abcdef0123456789abcdef >"$etc/machine-id"
echo lumadjust-guest >"$etc/hostname"
echo '/dev/vdb /test ext4 defaults 0 0' >"$etc/fstab"
# serial-getty would hang up the console; firstboot would prompt.
for unit in serial-getty@ttyS0.service systemd-firstboot.service; do ln -s /dev/null "$etc/systemd/system/$unit"; done
for tty in tty1 tty2; do
  mkdir -p "$etc/systemd/system/getty@$tty.service.d"
  printf '%s\n' '[Service]' 'ExecStart=' "ExecStart=-/sbin/agetty --autologin owner --noclear %I \$TERM" \
    >"$etc/systemd/system/getty@$tty.service.d/autologin.conf"
done
ln -s /lib/systemd/system/getty@.service "$etc/systemd/system/getty.target.wants/getty@tty2.service"
cat >"$etc/systemd/system/lumadjust-test.service" <<'EOF'
[Unit]
Description=lumadjust's logind cases
RequiresMountsFor=/test
After=multi-user.target

[Service]
Type=oneshot
WorkingDirectory=/test
ExecStart=/bin/bash -c 'bash ./logind-guest.sh >out/log 2>&1; echo "lumadjust-guest: exit $?" >>out/log; sync'
ExecStartPost=/bin/systemctl poweroff --force --force
EOF
ln -s ../lumadjust-test.service "$etc/systemd/system/multi-user.target.wants/lumadjust-test.service"

# The tool as cmake --install puts it, without the rule: that case brings
# its own copy.
stage=$scratch/stage
if ! DESTDIR=$stage cmake --install "$tree" >"$scratch/install.log" 2>&1; then
  echo "FAIL: cmake --install $tree"
  tail -20 "$scratch/install.log"
  exit 1
fi
test_disk=$scratch/test
mkdir -p "$test_disk/out"
rule=$(find "$stage" -name '*.rules')
[[ -n $rule && $rule != *$'\n'* ]] || { echo "FAIL: cmake --install put not one udev rule: ${rule:-none}"; exit 1; }
mv "$rule" "$test_disk/"
installed=$(find "$stage" -type f -name lumadjust -path '*/bin/*')
cmp -s "$tool" "$installed" || { echo "FAIL: cmake --install $tree installs no copy of $tool"; exit 1; }
cp -a "$stage/." "$overlay/"
# Libraries that Debian's root lacks, such as a sanitizer build's runtimes,
# go along, under /usr: the root is merged.
while read -r library; do
  [[ $library == /usr/* ]] || library=/usr$library
  debugfs -R "stat $library" "$rootfs/root.img" 2>&1 | grep -q '^Inode:' && continue
  mkdir -p "$overlay${library%/*}" && cp -L "$library" "$overlay$library" ||
    { echo "FAIL: cannot copy $library"; exit 1; }
done < <(ldd "$tool" | grep -o '/[^ ]*' | grep -v '^/.*:$')
cp "$panel_module" "$here/logind-guest.sh" "$here/../init.sh" "$test_disk/"
echo "${installed#"$stage"}" >"$test_disk/tool"
declare -p ASAN_OPTIONS UBSAN_OPTIONS >"$test_disk/environment" 2>/dev/null
mke2fs -q -t ext4 -d "$test_disk" "$scratch/test.img" 64M || { echo "FAIL: cannot make the test disk"; exit 1; }
(cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$scratch/initrd" ||
  { echo "FAIL: cannot pack the initramfs"; exit 1; }

echo "lumadjust under test: $1, installed as ${installed#"$stage"}"
echo "kernel: Debian linux-image-$kernel_abi; root: Debian $suite, ${packages[*]} ($rootfs)"
prepared=$SECONDS

# TCG only, as the other guest; two CPUs, so that runs can race.
timeout --kill-after=5 "${LUMADJUST_KERNEL_TIMEOUT:-400}" \
  qemu-system-x86_64 -accel tcg -nodefaults -display none -serial stdio -no-reboot -m 1024 -smp 2 \
  -kernel "$kernel_image" -initrd "$scratch/initrd" \
  -drive "file=$rootfs/root.img,if=virtio,format=raw,snapshot=on" \
  -drive "file=$scratch/test.img,if=virtio,format=raw" \
  -append 'console=ttyS0 rdinit=/init panic=-1 quiet systemd.show_status=0' \
  </dev/null >"$scratch/console" 2>"$scratch/qemu.err"
qemu_status=$?
debugfs -R 'cat /out/log' "$scratch/test.img" 2>/dev/null >"$scratch/log"
grep -v '^lumadjust-guest: exit' "$scratch/log"
echo "boot and cases: $((SECONDS - prepared)) s, whole run $((SECONDS - started)) s"

guest_status=$(sed -n 's/^lumadjust-guest: exit \([0-9]*\)$/\1/p' "$scratch/log" | tail -1)
if [[ -z $guest_status ]]; then
  if [[ $qemu_status -eq 124 || $qemu_status -eq 137 ]]; then
    echo "FAIL: the guest ran out of ${LUMADJUST_KERNEL_TIMEOUT:-400} s (LUMADJUST_KERNEL_TIMEOUT)"
  else
    echo "FAIL: the guest ended before its cases did (qemu exit status $qemu_status)"
  fi
  tr -d '\r' <"$scratch/console" | grep -v '^\s*$' | tail -30 | sed 's/^/console: /'
  sed 's/^/qemu: /' "$scratch/qemu.err" | tail -5
  exit 1
fi
[[ $guest_status -eq 0 ]]
