// SPDX-License-Identifier: GPL-3.0-or-later
// The console wing, the lowest of the host: the streams under the DOS calls
// and the host's own lines (streams.h), the keyboard and the terminal
// (terminal.h), the status line of a long replay (progress.h), the host's
// own files (log_file.h), the check that no output clobbers the capture or
// another (output_guard.h) and the name a user probably meant
// (near_names.h).  The other wings include this header; it
// calls none of them.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_CONSOLE_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_CONSOLE_H

#include "platform/host/console/log_file.h"
#include "platform/host/console/near_names.h"
#include "platform/host/console/output_guard.h"
#include "platform/host/console/progress.h"
#include "platform/host/console/streams.h"
#include "platform/host/console/terminal.h"

#endif
