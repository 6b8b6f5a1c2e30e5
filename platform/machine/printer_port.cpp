// SPDX-License-Identifier: GPL-3.0-or-later
// LPT1's pin 11 (BUSY), the bus line's input, which the capture's replay drives.
#include "platform/machine/printer_port.h"

// With next_change_ns at its maximum, reads return high without calling the null catch_up.
PinInput lpt1_pin11 = {UINT64_MAX, false, nullptr};
