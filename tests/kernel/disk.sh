# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # its results are its callers'
# Sourced by the guests that boot a Debian root from a disk (logind.sh,
# elogind.sh, clients.sh), after kernel.sh: the root built once with
# mmdebstrap and cached as an ext4 image keyed on its packages and on how it
# is built, booted as a snapshot, never written; an initramfs that mounts it
# and switches to it; the three users (owner, who logs in on tty1 and tty2
# and is not in video; member, in video; other, neither); the tool
# installed without its rule; the results disk, read back with debugfs once
# the guest is off.
#
#   disk_tools                       skips unless mmdebstrap, e2fsprogs, static busybox... and root
#   disk_prepare                     disk_tools, the kernel and the stand-in driver (panel_module)
#   debian_root PACKAGE...           rootfs, root_packages: Debian 12 with PACKAGE...,
#                                    without the files root_excludes lists (dpkg's path-exclude)
#   disk_guest_prepare CASES         scratch, overlay (laid on the root), test_disk, installed
#   systemd_guest_units DESCRIPTION  the systemd guests' autologin on tty1 and tty2, and the cases' unit
#   disk_guest_boot                  boots, prints the log; guest_status, or guest_failure
#
# Each guest's runner adds its own init's files under $overlay and runs
# /test/run, which runs CASES with the results going to the disk, as the
# last thing before powering off.

disk_tools() {
  local command
  kernel_tools
  for command in mmdebstrap mke2fs debugfs busybox cpio depmod modinfo; do
    command -v "$command" >/dev/null ||
      skip "$command is not installed (scripts/deps mmdebstrap e2fsprogs busybox-static cpio kmod)"
  done
  dynamically_linked "$(command -v busybox)" && skip "busybox is not the static one (busybox-static)"
  # mmdebstrap and mke2fs -d keep owners and modes only when run as root.
  [[ $EUID -eq 0 ]] || skip "the guest's root file system is built as root"
  dynamically_linked "$tool" || skip "$tool is static, and the static build has no logind fallback"
}

# The kernel, with what a disk guest needs built in, and the stand-in
# driver built in $work.
disk_prepare() {
  disk_tools
  kernel_fetch
  kernel_require CONFIG_BACKLIGHT_CLASS_DEVICE CONFIG_DEVTMPFS CONFIG_BLK_DEV_INITRD CONFIG_SERIAL_8250 CONFIG_VT \
    CONFIG_CGROUPS
  panel_build "$work"
}

# No mirror given: mmdebstrap's own sources for the suite (its updates and
# security too), so that the tree names no mirror.  A slim root leaves out
# what its guest never maps (a GPU's drivers, say): root_excludes.
suite=bookworm
root_excludes=()
rootfs_build() { # in the fresh directory
  local list pattern dpkgopts=()
  list=$(IFS=,; echo "${packages[*]}")
  for pattern in "${root_excludes[@]}"; do dpkgopts+=(--dpkgopt="path-exclude=$pattern"); done
  mmdebstrap --variant=apt "${dpkgopts[@]}" --include="$list" "$suite" tree &&
    mke2fs -q -t ext4 -d tree root.img 1G && rm -rf tree
}

debian_root() {
  local packages=("$@") key
  root_packages="$*"
  # Built anew when the packages, what is left out or the way they are built
  # change, and with another mmdebstrap, whose version decides the sources
  # it takes.
  key=$(printf '%s\n' "$suite" "$(mmdebstrap --version)" "${packages[@]}" "${root_excludes[@]}" \
    "$(declare -f rootfs_build)" | sha256sum | cut -c1-16)
  rootfs=$kernel_cache/rootfs-$suite-$key
  [[ -e $rootfs/complete ]] || echo "building Debian $suite with $root_packages into $rootfs"
  cache_fill "$rootfs" rootfs_build || skip "cannot build the root file system with mmdebstrap: $cache_why"
}

# The modules that reach the root disk, and those they need, from the
# kernel's own package.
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

disk_guest_prepare() {
  local cases=$1 modules files file applet user rule stage library
  scratch_dir
  debian_unpack "linux-image-$kernel_abi"
  modules=$unpacked_root/lib/modules/$kernel_abi

  # The initramfs: busybox, the modules and, in /overlay, what this run puts
  # on the snapshot of the root before switching to it.  Its /dev goes
  # along: without udev, nothing else would make the ttys.
  initramfs=$scratch/initramfs
  overlay=$initramfs/overlay
  mkdir -p "$initramfs"/{bin,proc,sys,dev,newroot} "$initramfs/lib/modules/$kernel_abi" "$overlay/test"
  busybox_tree "$initramfs/bin" || broken "cannot copy busybox"
  files=$(module_files "${boot_modules[@]}") || broken "no ${boot_modules[*]} in linux-image-$kernel_abi"
  for file in $(sort -u <<<"$files"); do
    mkdir -p "$initramfs/lib/modules/$kernel_abi/${file%/*}"
    cp "$modules/$file" "$initramfs/lib/modules/$kernel_abi/$file"
  done
  depmod -b "$initramfs" "$kernel_abi" || broken "depmod on the initramfs"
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
umount /proc /sys
mount -o move /dev /newroot/dev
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
  mkdir -p "$overlay/etc"
  echo 0123456789abcdef0123456789abcdef >"$overlay/etc/machine-id"
  echo lumadjust-guest >"$overlay/etc/hostname"
  echo '/dev/vdb /test ext4 defaults 0 0' >"$overlay/etc/fstab"

  # The tool as cmake --install puts it, without the rule: that case brings
  # its own copy.
  stage=$scratch/stage
  if ! DESTDIR=$stage cmake --install "$tree" >"$scratch/install.log" 2>&1; then
    echo "FAIL: cmake --install $tree"
    tail -20 "$scratch/install.log"
    return 1
  fi
  test_disk=$scratch/test
  mkdir -p "$test_disk/out"
  rule=$(find "$stage" -name '*.rules')
  [[ -n $rule && $rule != *$'\n'* ]] || { echo "FAIL: cmake --install put not one udev rule: ${rule:-none}"; return 1; }
  mv "$rule" "$test_disk/"
  installed=$(find "$stage" -type f -name lumadjust -path '*/bin/*')
  cmp -s "$tool" "$installed" || { echo "FAIL: cmake --install $tree installs no copy of $tool"; return 1; }
  installed=${installed#"$stage"}
  cp -a "$stage/." "$overlay/"
  # Libraries that Debian's root lacks, such as a sanitizer build's runtimes,
  # go along, under /usr: the root is merged.
  while read -r library; do
    [[ $library == /usr/* ]] || library=/usr$library
    debugfs -R "stat $library" "$rootfs/root.img" 2>&1 | grep -q '^Inode:' && continue
    mkdir -p "$overlay${library%/*}" && cp -L "$library" "$overlay$library" ||
      broken "cannot copy $library"
  done < <(ldd "$tool" | grep -o '/[^ ]*' | grep -v '^/.*:$')
  cp "$panel_module" "$kernel_here/$cases" "$kernel_here/session.sh" "$kernel_here/../init.sh" "$kernel_here/../facts.sh" "$test_disk/"
  echo "$installed" >"$test_disk/tool"
  declare -p ASAN_OPTIONS UBSAN_OPTIONS LUMADJUST_ONLY LUMADJUST_CI >"$test_disk/environment" 2>/dev/null
  cat >"$test_disk/run" <<EOF
#!/bin/bash
cd /test && bash ./$cases >out/log 2>&1
echo "lumadjust-guest: exit \$?" >>out/log
sync
EOF
  chmod 0755 "$test_disk/run"
}

# The systemd guests' own units: owner logged in by autologin on tty1 (in
# front) and tty2 (behind), and the cases run once the system is up, the
# guest powered off after them.
systemd_guest_units() { # DESCRIPTION
  local etc=$overlay/etc unit tty
  mkdir -p "$etc/systemd/system/getty.target.wants" "$etc/systemd/system/multi-user.target.wants"
  # serial-getty would hang up the console; firstboot would prompt.
  for unit in serial-getty@ttyS0.service systemd-firstboot.service; do ln -s /dev/null "$etc/systemd/system/$unit"; done
  for tty in tty1 tty2; do
    mkdir -p "$etc/systemd/system/getty@$tty.service.d"
    printf '%s\n' '[Service]' 'ExecStart=' "ExecStart=-/sbin/agetty --autologin owner --noclear %I \$TERM" \
      >"$etc/systemd/system/getty@$tty.service.d/autologin.conf"
  done
  ln -s /lib/systemd/system/getty@.service "$etc/systemd/system/getty.target.wants/getty@tty2.service"
  cat >"$etc/systemd/system/lumadjust-test.service" <<EOF
[Unit]
Description=$1
RequiresMountsFor=/test
After=multi-user.target

[Service]
Type=oneshot
WorkingDirectory=/test
ExecStart=/test/run
ExecStartPost=/bin/systemctl poweroff --force --force
EOF
  ln -s ../lumadjust-test.service "$etc/systemd/system/multi-user.target.wants/lumadjust-test.service"
}

# Boots with the root as a snapshot and the results disk; the log is the
# cases' output, read back from that disk.
disk_guest_boot() {
  local log=$scratch/log prepared=$SECONDS status
  mke2fs -q -t ext4 -d "$test_disk" "$scratch/test.img" 64M || broken "cannot make the test disk"
  (cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$scratch/initrd" ||
    broken "cannot pack the initramfs"
  echo "lumadjust under test: $tool, installed as $installed"
  echo "kernel: Debian linux-image-$kernel_abi; root: Debian $suite, $root_packages ($rootfs)"
  guest_run "$scratch/initrd" "$scratch/console" 1024 \
    -drive "file=$rootfs/root.img,if=virtio,format=raw,snapshot=on" \
    -drive "file=$scratch/test.img,if=virtio,format=raw"
  status=$?
  debugfs -R 'cat /out/log' "$scratch/test.img" 2>/dev/null >"$log"
  grep -v '^lumadjust-guest: exit' "$log"
  echo "boot and cases: $((SECONDS - prepared)) s, whole run $((SECONDS - started)) s"
  guest_judge "$log" "$status" "$scratch/console" && return 0
  echo "$guest_failure"
  grep -v '^\s*$' "$scratch/console" | tail -30 | sed 's/^/console: /'
  return 1
}
