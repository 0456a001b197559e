// SPDX-License-Identifier: MIT OR GPL-2.0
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

/* What the panel shows: the last level that an update accepted. */
static int shown;

static struct backlight_device *panel, *other;

static int panel_update_status(struct backlight_device *bd)
{
	WRITE_ONCE(updates, updates + 1);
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
