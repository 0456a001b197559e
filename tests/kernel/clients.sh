#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shipped lumadjust run by real key-binding programs from a real key:
# the systemd guest of logind.sh with sway, acpid and triggerhappy, a
# virtual keyboard (keyboard.c, through uinput) and the files of the
# README's "Key bindings" as they stand there; the cases of
# clients-guest.sh run there.  The root is slim: sway's headless pixman
# output maps no GPU driver and no LLVM.
#
#   tests/kernel/clients.sh LUMADJUST BUILD-TREE WORK-DIR
#
# BUILD-TREE is the tree LUMADJUST was built in (installed with cmake
# --install); WORK-DIR keeps the module's and the keyboard's builds.  Exits
# 77 (skipped) with the reason when QEMU, mmdebstrap, the kernel or the
# packages cannot be had.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../init.sh"
source "$here/kernel.sh"
source "$here/disk.sh"

runner_arguments "$@"
started=$SECONDS
readme=$here/../../README.md manual=$here/../../man/lumadjust.1.in

# The README's files, each a fenced block of its "Key bindings" whose first
# line is "# PATH", one a file in $1 (~ being owner's home); and the
# commands its text gives for a held key, each a file at the top of $1:
# sway-no-repeat (the --no-repeat binding), xset-rate and xset-no-repeat;
# the first line of each block that names no file, in $1/unnamed.
readme_files() {
  local dir=$1 text
  awk -v dir="$dir" '
    /^## / { inside = $0 == "## Key bindings" }
    inside && /^```/ { fenced = !fenced; if (file != "") close(file); file = ""; first = fenced; next }
    fenced && first { first = 0; if ($0 !~ /^# [~\/]/) { print > (dir "/unnamed"); next }
      path = substr($0, 3); sub(/^~/, "/home/owner", path); file = dir path
      system("mkdir -p \"$(dirname \"" file "\")\"") }
    fenced && file != "" { print > file }' "$readme" || return 1
  # A command may run across a line end.
  text=$(sed -n '/^## Key bindings/,/^## [^K]/p' "$readme" | tr '\n' ' ')
  grep -o '`bindsym --no-repeat [^`]*`' <<<"$text" | tr -d '`' >"$dir/sway-no-repeat"
  grep -o '`xset r rate [^`]*`' <<<"$text" | tr -d '`' >"$dir/xset-rate"
  grep -o '`xset -r [^`]*`' <<<"$text" | tr -d '`' >"$dir/xset-no-repeat"
  return 0
}
# The manual's EXAMPLES must show the same files: each of its .EX blocks
# that begins with "# " is one of them, and the commands are there.
manual_matches_readme() { # DIR
  local dir=$1 blocks=$scratch/manual-blocks file problems=() found manual_text command
  mkdir -p "$blocks"
  sed -n '/^\.SH EXAMPLES/,/^\.SH [^E]/p' "$manual" | sed 's/\\-/-/g; s/\\e/\\/g' |
    awk -v dir="$blocks" '/^\.EX/ { n++; inside = 1; next } /^\.EE/ { inside = 0; next } inside { print > (dir "/" n) }'
  while IFS= read -r -d '' file; do
    found=
    for block in "$blocks"/*; do cmp -s "$file" "$block" && found=1; done
    [[ -n $found ]] || problems+=("the manual's EXAMPLES lack the README's ${file#"$dir"}")
  done < <(find "$dir" -mindepth 2 -type f -print0)
  for block in "$blocks"/*; do
    [[ $(head -c 2 "$block") == '# ' ]] || continue
    found=
    while IFS= read -r -d '' file; do cmp -s "$file" "$block" && found=1; done < <(find "$dir" -mindepth 2 -type f -print0)
    [[ -n $found ]] || problems+=("the manual's EXAMPLES show a file the README does not: $(head -1 "$block")")
  done
  manual_text=$(sed 's/\\-/-/g; s/\\(aq/'"'"'/g' "$manual" | tr '\n' ' ')
  for command in sway-no-repeat xset-rate xset-no-repeat; do
    if [[ $(wc -l <"$dir/$command") != 1 ]]; then
      problems+=("the README gives not one $command command: $(paste -sd '|' "$dir/$command")")
    elif [[ $manual_text != *"$(cat "$dir/$command")"* ]]; then
      problems+=("the manual lacks the README's $(cat "$dir/$command")")
    fi
  done
  [[ ! -e $dir/unnamed ]] || problems+=("a block of the README's key bindings names no file: $(paste -sd '|' "$dir/unnamed")")
  verdict "the manual's EXAMPLES show the README's key-binding files and commands" "${problems[@]}"
  [[ ${#problems[@]} -eq 0 ]]
}

disk_prepare || exit 1
kernel_require CONFIG_INPUT

# The keyboard, static: the root has no compiler.
keyboard=$work/keyboard
if [[ ! -x $keyboard || $here/keyboard.c -nt $keyboard ]]; then
  cc -static -O2 -Wall -Wextra -Werror -o "$keyboard" "$here/keyboard.c" ||
    broken "the keyboard does not build"
fi

# logind.sh's root, the clients and what the cases use (pgrep, strace);
# sway and Xorg bring Mesa, which neither the headless pixman output nor
# the dummy driver ever maps.
root_excludes=('/usr/lib/x86_64-linux-gnu/dri/*' '/usr/lib/x86_64-linux-gnu/libLLVM-15.so*'
  '/usr/lib/x86_64-linux-gnu/libz3.so*' '/usr/lib/gcc/x86_64-linux-gnu/12/cc1' '/usr/share/doc/*' '/usr/share/man/*' '/usr/share/locale/*')
debian_root systemd systemd-sysv dbus dbus-bin libpam-systemd udev util-linux login kmod passwd \
  acpid sway triggerhappy procps strace \
  xserver-xorg-core xserver-xorg-video-dummy xserver-xorg-input-libinput xinit xauth x11-xserver-utils i3-wm xbindkeys
disk_guest_prepare clients-guest.sh || exit 1
cp "$keyboard" "$test_disk/"
readme_files "$test_disk/readme" || broken "cannot read $readme"
manual_matches_readme "$test_disk/readme" || exit 1

# uinput and evdev are modules in Debian's kernel, the root has none.
debian_unpack "linux-image-$kernel_abi"
for module in kernel/drivers/input/misc/uinput.ko kernel/drivers/input/evdev.ko; do
  mkdir -p "$overlay/usr/lib/modules/$kernel_abi/${module%/*}"
  cp "$unpacked_root/lib/modules/$kernel_abi/$module" "$overlay/usr/lib/modules/$kernel_abi/$module" ||
    broken "no $module in linux-image-$kernel_abi"
done
cp "$unpacked_root/lib/modules/$kernel_abi"/modules.{order,builtin,builtin.modinfo} "$overlay/usr/lib/modules/$kernel_abi/"
depmod -b "$overlay/usr" "$kernel_abi" || broken "depmod on the guest's modules"

systemd_guest_units "lumadjust's key-binding clients"

# The tty1 session's own programs, started from its login shell as the
# cases write the go: sway, then, once sway has left, X with startx and
# ~/.xinitrc.  Their logs, and the stderr of what they run, in the
# session's runtime directory.
mkdir -p "$overlay/usr/local/libexec"
cat >"$overlay/usr/local/libexec/tty1-session" <<'EOF'
#!/bin/sh
read -r _ <"$HOME/go"
(export WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1
  exec sway) >>"$XDG_RUNTIME_DIR/sway.log" 2>&1
read -r _ <"$HOME/go"
exec startx >>"$XDG_RUNTIME_DIR/x.log" 2>&1
EOF
chmod 0755 "$overlay/usr/local/libexec/tty1-session"
echo '[ "$(tty)" = /dev/tty1 ] && exec /usr/local/libexec/tty1-session' >"$overlay/home/owner/.bash_profile"
mkfifo -m 0600 "$overlay/home/owner/go"
# i3, then xbindkeys alone, since X lets one program alone take a key; the
# tool's stderr, and xbindkeys' trace of each command it runs, go to x.log.
printf '%s\n' i3 'exec stdbuf -oL xbindkeys -n -v -f "$HOME/.xbindkeysrc"' >"$overlay/home/owner/.xinitrc"
chown 1000:1000 "$overlay/home/owner/.bash_profile" "$overlay/home/owner/go" "$overlay/home/owner/.xinitrc"
# The guest has no GPU that X could drive.
mkdir -p "$overlay/etc/X11/xorg.conf.d"
cat >"$overlay/etc/X11/xorg.conf.d/10-lumadjust-guest.conf" <<'EOF'
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 16384
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768"
    EndSubSection
EndSection
EOF

guest_cmdline='console=ttyS0 rdinit=/init panic=-1 quiet systemd.show_status=0'
disk_guest_boot || exit 1
[[ $guest_status -eq 0 ]]
