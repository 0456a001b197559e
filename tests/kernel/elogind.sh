#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped lumadjust asking a real elogind: boots Debian's kernel under
# QEMU with Debian 12's sysvinit as PID 1 and elogind, a user logged in on
# tty1 by autologin (and again on tty2, in the background), the stand-in
# panel driver and no udev at all, so that only elogind can grant the
# write; the cases of elogind-guest.sh run there.  The root, its boot and
# the results disk are disk.sh's, as for the systemd guest.
#
#   tests/kernel/elogind.sh LUMADJUST BUILD-TREE WORK-DIR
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

# Debian 12 with sysvinit, elogind and the bus: libelogind0 stands in for
# libsystemd0, its libsystemd.so.0 a link to libelogind.so.0.  The tools the
# cases use: dbus-monitor, setpriv, su, ps, chvt.
debian_root sysvinit-core elogind libpam-elogind libelogind0 dbus dbus-bin util-linux login kmod passwd procps kbd
disk_guest_prepare elogind-guest.sh || exit 1

# Autologin on tty1 and tty2; the cases once the gettys have started, since
# init starts the entries of a runlevel in their order.
cat >"$overlay/etc/inittab" <<'EOF'
id:2:initdefault:
si::sysinit:/etc/init.d/rcS
l2:2:wait:/etc/init.d/rc 2
1:2345:respawn:/sbin/agetty --autologin owner --noclear tty1 38400 linux
2:23:respawn:/sbin/agetty --autologin owner --noclear tty2 38400 linux
lt:2:once:/bin/sh -c '/test/run; exec /sbin/poweroff -f'
EOF

disk_guest_boot || exit 1
[[ $guest_status -eq 0 ]]
