// The HID access layer in one include: the controller, its devices, their
// read threads, plug-and-play information, events and exception class.
#pragma once

#include "hid/EControllerError.h"
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "hid/HidDeviceReadThread.h"
#include "hid/HidEvents.h"
#include "hid/HidPnPInfo.h"
