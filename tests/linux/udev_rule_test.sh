#!/usr/bin/env bash
# The udev rule, run by udevadm on a umockdev testbed
# (udev_rule_devices.umockdev): the uaccess tag goes to a hidraw node whose
# own HID device is a USB one with the interface's IDs, below a USB device
# with those IDs: the interface, also behind a hub, and each HID interface of
# a composite device with its IDs. Not to a device behind a hub that itself
# reports 1234:0001, nor to a HID device that a driver makes beneath the
# interface's own, nor to another USB device, nor to a Bluetooth device
# naming 1234:0001, nor to a uhid device that claims bus 0003 and 1234:0001
# with no USB device above it.
#
# udevadm test writes its database under /run/udev and links under
# /dev/char, and reads the rule folders of the system. So it runs in a
# private mount namespace where /run, /dev/char and the rule folders are
# empty scratch file systems holding only the rule under test: nothing of
# this machine is read or changed. Needs root (mount namespaces); skipped
# (77) without it or without udevadm, umockdev-run or unshare.
#
# Usage: udev_rule_test.sh RULE_FILE DEVICE_FILE
set -euo pipefail
rule=$(realpath "$1")
devices=$(realpath "$2")

for tool in udevadm umockdev-run unshare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a private mount namespace"; exit 77; }

if [ -z "${KESTRINE_UDEV_INSIDE:-}" ]; then
  # /dev/char is made by udev on a real system; where it is missing, an
  # empty folder stands in while the test runs.
  made_char=""
  if [ ! -d /dev/char ]; then
    mkdir /dev/char
    made_char=1
  fi
  status=0
  KESTRINE_UDEV_INSIDE=1 timeout 120 unshare --mount --propagation private \
    "$BASH" "$0" "$rule" "$devices" || status=$?
  if [ -n "$made_char" ]; then rmdir /dev/char 2>/dev/null || true; fi
  exit $status
fi

# Inside the namespace.
mount -t tmpfs kestrine-run /run
mount -t tmpfs kestrine-char /dev/char
for dir in /etc/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
  if [ -d "$dir" ] && [ ! -L "$dir" ]; then mount -t tmpfs kestrine-rules "$dir"; fi
done
mkdir -p /run/udev/rules.d
cp "$rule" /run/udev/rules.d/

# The tags udevadm gives a node: its TAGS property, empty without one.
tags_of() { # syspath
  umockdev-run -d "$devices" -- udevadm test --action=add "/sys$1" 2>/dev/null |
    sed -n 's/^TAGS=//p'
}

usb=/devices/pci0000:00/0000:00:14.0/usb1
failures=0
check() { # what, syspath, expected (tagged|untagged)
  local tags
  tags=$(tags_of "$2")
  local got=untagged
  case "$tags" in *:uaccess:*) got=tagged ;; esac
  if [ "$got" = "$3" ]; then
    echo "ok: $1 is $got"
  else
    echo "FAILED: $1 is $got (TAGS='$tags'), expected $3"
    failures=$((failures + 1))
  fi
}
# hidraw node, what lies above it, whether the rule may tag it.
check "the interface" "$usb/1-1/1-1:1.0/0003:1234:0001.0001/hidraw/hidraw0" tagged
check "the interface behind a hub" \
  "$usb/1-5/1-5.1/1-5.1:1.0/0003:1234:0001.0009/hidraw/hidraw8" tagged
check "a composite device with the interface's IDs, first interface" \
  "$usb/1-4/1-4:1.0/0003:1234:0001.0007/hidraw/hidraw6" tagged
check "a composite device with the interface's IDs, second interface" \
  "$usb/1-4/1-4:1.1/0003:1234:0001.0008/hidraw/hidraw7" tagged
check "a device behind a hub reporting 1234:0001" \
  "$usb/1-2/1-2.1/1-2.1:1.0/0003:C0DE:8001.0002/hidraw/hidraw1" untagged
check "a HID device beneath the interface's own (1234:0002)" \
  "$usb/1-1/1-1:1.0/0003:1234:0001.0001/0003:1234:0002.0005/hidraw/hidraw4" untagged
check "another USB device" "$usb/1-3/1-3:1.0/0003:ABCD:0002.0003/hidraw/hidraw2" untagged
check "a Bluetooth device naming 1234:0001" \
  "/devices/virtual/misc/uhid/0005:1234:0001.0004/hidraw/hidraw3" untagged
check "a uhid device claiming bus 0003 and 1234:0001, no USB device above" \
  "/devices/virtual/misc/uhid/0003:1234:0001.0006/hidraw/hidraw5" untagged
exit $((failures > 0))
