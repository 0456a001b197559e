#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped lumadjust asking a real systemd-logind: boots Debian's kernel
# under QEMU with Debian 12's systemd as PID 1, a user logged in on tty1 by
# autologin (and again on tty2, in the background), the stand-in panel
# driver and no udev rule, so that only logind can grant the write; the
# cases of logind-guest.sh run there.  The root file system is built from
# Debian's packages with mmdebstrap, cached as an ext4 image keyed on its
# package list, and booted as a snapshot, never written; the results come
# back on a second disk, read with debugfs once the guest is off (disk.sh).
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
source "$here/disk.sh"

runner_arguments "$@"
started=$SECONDS

disk_prepare || exit 1

# Debian 12 with systemd, logind and the bus, and the tools the cases use
# (busctl with systemd, dbus-monitor, setpriv, flock).
debian_root systemd systemd-sysv dbus dbus-bin libpam-systemd udev util-linux login kmod passwd
disk_guest_prepare logind-guest.sh || exit 1

systemd_guest_units "lumadjust's logind cases"

guest_cmdline='console=ttyS0 rdinit=/init panic=-1 quiet systemd.show_status=0'
disk_guest_boot || exit 1
[[ $guest_status -eq 0 ]]
