#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped lumadjust on a real Linux kernel: boots Debian's own kernel
# under QEMU with a stand-in panel driver (lumadjust_panel.ko, a real
# backlight-class device intel_backlight), real udev and the packaged rule,
# and runs the cases of guest.sh there.  Results come back over the serial
# console; a guest that dies or times out fails.
#
#   tests/kernel/udev.sh LUMADJUST BUILD-TREE WORK-DIR
#
# BUILD-TREE is the tree LUMADJUST was built in (installed with cmake
# --install); WORK-DIR keeps the module's build and a second configured tree
# between runs.  The kernel and udev are cached by tests/kernel/kernel.sh.
# Exits 77 (skipped) with the reason when QEMU or the kernel cannot be had.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../init.sh"
source "$here/kernel.sh"

runner_arguments "$@"
source_dir=$(realpath "$here/../..")
started=$SECONDS

kernel_tools
for command in busybox cpio; do
  command -v "$command" >/dev/null || skip "$command is not installed (scripts/deps busybox-static cpio)"
done
if dynamically_linked "$(command -v busybox)"; then
  skip "busybox is not the static one (busybox-static)"
fi

kernel_fetch
# Each is needed built in: the guest loads no module but the panel.
kernel_require CONFIG_BACKLIGHT_CLASS_DEVICE CONFIG_DEVTMPFS CONFIG_BLK_DEV_INITRD CONFIG_SERIAL_8250
udev_fetch
panel_build "$work" || exit 1

scratch_dir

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
    if ! cmake -S "$source_dir" --preset release -B "$install_tree" "${args[@]}" >>"$scratch/install.log" 2>&1 ||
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

problems=()
busybox_tree "$root/usr/bin" || problems+=("cannot copy busybox")
# The real tools where the test relies on them: bash for init.sh, the
# rule's chgrp and chmod, util-linux's setpriv and the README's flock.
for file in /bin/bash /bin/chgrp /bin/chmod /usr/bin/setpriv /usr/bin/flock; do
  rm -f "$root$file"
  with_libraries "$root" "$file" || problems+=("cannot copy $file")
done
rm -f "$root/usr/bin/udevadm"
with_libraries "$root" "$udev_root/bin/udevadm" /usr/bin/udevadm || problems+=("cannot copy udevadm")
mkdir -p "$root/usr/lib/systemd" "$root/usr/lib/udev/rules.d" "$root/etc/udev/rules.d"
ln -s /usr/bin/udevadm "$root/usr/lib/systemd/systemd-udevd"
with_libraries "$root" "$tool" /test/lumadjust || problems+=("cannot copy $tool")
cp "$panel_module" "$here/guest.sh" "$here/../init.sh" "$here/../facts.sh" "$source_dir/debian/postinst" "$root/test/"
# A sanitizer build's settings go along with it, and the choice of cases.
declare -p ASAN_OPTIONS UBSAN_OPTIONS LUMADJUST_ONLY LUMADJUST_CI >"$root/test/environment" 2>/dev/null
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
[[ ${#problems[@]} -eq 0 ]] || broken "${problems[@]}"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$scratch/initrd" ||
  broken "cannot pack the initramfs"

if dynamically_linked "$tool"; then
  linkage="linked against shared libraries ($(ldd "$tool" | grep -c '/'))"
else
  linkage="statically linked"
fi
echo "lumadjust under test: $1, $linkage"
echo "kernel: Debian linux-image-$kernel_abi; udev $udev_version; installed for $(cat "$scratch"/stage/*.prefix | tr '\n' ' ')"
prepared=$SECONDS

boot_guest "$scratch/initrd" "$scratch/console"
booted=$?
sed -n '/^lumadjust-guest: /!p' "$scratch/console"
echo "boot and cases: $((SECONDS - prepared)) s, whole run $((SECONDS - started)) s"
if [[ $booted -ne 0 ]]; then
  echo "$guest_failure"
  exit 1
fi
[[ $guest_status -eq 0 ]]
