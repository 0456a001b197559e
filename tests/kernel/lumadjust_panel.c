// SPDX-License-Identifier: MIT OR GPL-2.0-only
/*
 * A stand-in panel for the tests: a real backlight-class device named
 * intel_backlight, with no hardware behind it.  Writes to its brightness
 * attribute go through the kernel's backlight class as on a laptop; the
 * driver's update can be made to fail, and counts its calls.  It can also
 * register a second device beside it, as firmware's acpi_video0 is on many
 * laptops.
 */
#include <linux/backlight.h>
#include <linux/err.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/spinlock.h>

static int max = 900;
module_param(max, int, 0444);
MODULE_PARM_DESC(max, "maximum level (max_brightness)");

static int level = 400;
module_param(level, int, 0444);
MODULE_PARM_DESC(level, "level at load");

/* Writable at run time, so that one load serves cases with and without it. */
static int refuse;
module_param(refuse, int, 0644);
MODULE_PARM_DESC(refuse, "errno that each update returns, 0 for none (e.g. 5 EIO, 22 EINVAL, 6 ENXIO)");

/* sysfs attributes have no useful mtime: this tells a write of the same value from none. */
static unsigned int updates;
module_param(updates, uint, 0444);
MODULE_PARM_DESC(updates, "number of updates since load");

/* Another backlight device, which lumadjust and its rule must leave alone. */
static char *second;
module_param(second, charp, 0444);
MODULE_PARM_DESC(second, "name of a second backlight device, none if unset");

/*
 * The levels that updates were given, oldest first, so that a test can tell
 * whether a burst of raises ever went down.  Writing anything clears it.
 */
#define HISTORY_MAX 256
static int history[HISTORY_MAX];
static unsigned int history_count;
static DEFINE_SPINLOCK(history_lock);

static int history_get(char *buffer, const struct kernel_param *kp)
{
	unsigned int i;
	int length = 0;

	spin_lock(&history_lock);
	for (i = 0; i < history_count && length < PAGE_SIZE - 16; i++)
		length += scnprintf(buffer + length, PAGE_SIZE - length, "%s%d", i ? " " : "", history[i]);
	spin_unlock(&history_lock);
	return length + scnprintf(buffer + length, PAGE_SIZE - length, "\n");
}

static int history_clear(const char *value, const struct kernel_param *kp)
{
	spin_lock(&history_lock);
	history_count = 0;
	spin_unlock(&history_lock);
	return 0;
}

static const struct kernel_param_ops history_ops = {
	.get = history_get,
	.set = history_clear,
};
module_param_cb(history, &history_ops, NULL, 0644);
MODULE_PARM_DESC(history, "levels given to the updates since load or since it was written, oldest first");

/* What the panel shows: the last level that an update accepted. */
static int shown;

static struct backlight_device *panel, *other;

static int panel_update_status(struct backlight_device *bd)
{
	WRITE_ONCE(updates, updates + 1);
	spin_lock(&history_lock);
	if (history_count < HISTORY_MAX)
		history[history_count++] = bd->props.brightness;
	spin_unlock(&history_lock);
	if (refuse > 0)
		return -refuse;
	shown = bd->props.brightness;
	return 0;
}

static int panel_get_brightness(struct backlight_device *bd)
{
	return shown;
}

static const struct backlight_ops panel_ops = {
	.update_status = panel_update_status,
	.get_brightness = panel_get_brightness,
};

static int other_update_status(struct backlight_device *bd)
{
	return 0;
}

static const struct backlight_ops other_ops = {
	.update_status = other_update_status,
};

static int __init panel_init(void)
{
	struct backlight_properties props = {
		.type = BACKLIGHT_RAW,
		.max_brightness = max,
		.brightness = level,
	};

	if (max < 0 || level < 0 || level > max)
		return -EINVAL;
	shown = level;
	panel = backlight_device_register("intel_backlight", NULL, NULL, &panel_ops, &props);
	if (IS_ERR(panel))
		return PTR_ERR(panel);
	if (!second)
		return 0;
	props.type = BACKLIGHT_FIRMWARE;
	other = backlight_device_register(second, NULL, NULL, &other_ops, &props);
	if (IS_ERR(other)) {
		backlight_device_unregister(panel);
		return PTR_ERR(other);
	}
	return 0;
}

static void __exit panel_exit(void)
{
	backlight_device_unregister(other);
	backlight_device_unregister(panel);
}

module_init(panel_init);
module_exit(panel_exit);

MODULE_DESCRIPTION("Stand-in intel_backlight panel for lumadjust's tests");
MODULE_LICENSE("Dual MIT/GPL");
