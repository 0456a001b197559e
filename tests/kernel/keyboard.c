// SPDX-License-Identifier: MIT
/*
 * A keyboard for the clients guest: a uinput device with the keys of a
 * laptop's (1-127 and the two brightness keys), which udev takes for a
 * keyboard, and the kernel's autorepeat.  Commands on standard input, one a
 * line, KEY being up (brightness up), down (brightness down) or mark (mute):
 *
 *   tap KEY        pressed for 60 ms
 *   hold KEY MS    pressed for MS ms
 *
 * For each it prints "down MS" (CLOCK_REALTIME) when the key goes down, and
 * "done REPEATS" once its release is back from the device's own evdev node,
 * REPEATS being the kernel's repeats of the key that reached that node:
 * read while the key is held, since evdev's buffer holds fewer than a
 * two-second hold makes.  It first prints "ready NODE".
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static int uinput, evdev = -1;

static long long now_ms(clockid_t clock)
{
	struct timespec t;

	clock_gettime(clock, &t);
	return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static void die(const char *what)
{
	fprintf(stderr, "keyboard: %s: %s\n", what, strerror(errno));
	exit(1);
}

static void emit(int type, int code, int value)
{
	struct input_event event = { .type = type, .code = code, .value = value };

	if (write(uinput, &event, sizeof event) != sizeof event)
		die("write");
}

static void key(int code, int value)
{
	emit(EV_KEY, code, value);
	emit(EV_SYN, SYN_REPORT, 0);
}

/* Reads the node until the deadline (monotonic ms), or -1: until CODE's release. */
static void drain(int code, long long deadline, int *repeats, int *released)
{
	struct input_event events[64];
	struct pollfd poller = { .fd = evdev, .events = POLLIN };

	for (;;) {
		int timeout = -1;
		ssize_t got;

		if (deadline >= 0) {
			long long left = deadline - now_ms(CLOCK_MONOTONIC);

			if (left <= 0)
				return;
			timeout = (int)left;
		} else if (*released) {
			return;
		}
		if (poll(&poller, 1, timeout) < 0 && errno != EINTR)
			die("poll");
		got = read(evdev, events, sizeof events);
		if (got < 0 && errno != EAGAIN && errno != EINTR)
			die("read");
		for (ssize_t i = 0; i < got / (ssize_t)sizeof events[0]; i++) {
			if (events[i].type == EV_SYN && events[i].code == SYN_DROPPED) {
				fprintf(stderr, "keyboard: evdev dropped events\n");
				exit(1);
			}
			if (events[i].type != EV_KEY || events[i].code != code)
				continue;
			*repeats += events[i].value == 2;
			*released |= events[i].value == 0;
		}
	}
}

static void press(int code, int ms)
{
	int repeats = 0, released = 0;

	key(code, 1);
	printf("down %lld\n", now_ms(CLOCK_REALTIME));
	fflush(stdout);
	drain(code, now_ms(CLOCK_MONOTONIC) + ms, &repeats, &released);
	key(code, 0);
	drain(code, -1, &repeats, &released);
	printf("done %d\n", repeats);
	fflush(stdout);
}

int main(void)
{
	struct uinput_setup setup = { .id = { .bustype = BUS_USB, .vendor = 0x1234, .product = 0x5678 } };
	char sysname[64], path[128], line[128], name[16];
	int code, ms;

	uinput = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
	if (uinput < 0)
		die("/dev/uinput");
	if (ioctl(uinput, UI_SET_EVBIT, EV_KEY) || ioctl(uinput, UI_SET_EVBIT, EV_REP))
		die("UI_SET_EVBIT");
	/* Keys 1-31 make udev's ID_INPUT_KEYBOARD. */
	for (code = 1; code < 128; code++)
		if (ioctl(uinput, UI_SET_KEYBIT, code))
			die("UI_SET_KEYBIT");
	if (ioctl(uinput, UI_SET_KEYBIT, KEY_BRIGHTNESSUP) || ioctl(uinput, UI_SET_KEYBIT, KEY_BRIGHTNESSDOWN))
		die("UI_SET_KEYBIT");
	snprintf(setup.name, sizeof setup.name, "lumadjust test keyboard");
	if (ioctl(uinput, UI_DEV_SETUP, &setup) || ioctl(uinput, UI_DEV_CREATE))
		die("UI_DEV_CREATE");
	if (ioctl(uinput, UI_GET_SYSNAME(sizeof sysname), sysname) < 0)
		die("UI_GET_SYSNAME");

	/* devtmpfs makes the node; its name is under the input device's own. */
	for (int tries = 0; tries < 500; tries++) {
		for (int n = 0; n < 64 && evdev < 0; n++) {
			snprintf(path, sizeof path, "/sys/devices/virtual/input/%s/event%d", sysname, n);
			if (access(path, F_OK) == 0) {
				snprintf(path, sizeof path, "/dev/input/event%d", n);
				evdev = open(path, O_RDONLY | O_NONBLOCK);
			}
		}
		if (evdev >= 0)
			break;
		nanosleep(&(struct timespec){0, 10000000}, NULL);
	}
	if (evdev < 0)
		die("the evdev node");
	printf("ready %s\n", path);
	fflush(stdout);

	while (fgets(line, sizeof line, stdin)) {
		ms = 60;
		if (sscanf(line, "tap %15s", name) != 1 && sscanf(line, "hold %15s %d", name, &ms) != 2) {
			fprintf(stderr, "keyboard: what is %s", line);
			return 2;
		}
		if (strcmp(name, "up") == 0)
			code = KEY_BRIGHTNESSUP;
		else if (strcmp(name, "down") == 0)
			code = KEY_BRIGHTNESSDOWN;
		else if (strcmp(name, "mark") == 0)
			code = KEY_MUTE;
		else {
			fprintf(stderr, "keyboard: no key %s\n", name);
			return 2;
		}
		press(code, ms);
	}
	return 0;
}
