/*
 * Defines the shared detection flag, which starts false.
 */
#include "app/uUsb.h"

bool DeviceDetected = false;
