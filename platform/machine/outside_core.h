// SPDX-License-Identifier: GPL-3.0-or-later
// No include guard: this check runs at every include of a header of the
// machine or of the host.  The program's code (run/, capture/, trace/, built
// with QARNBUS_CORE) sees the platform through platform/dos.h and
// platform/cpu.h alone; cpu.h reaches the machine's headers for its inline
// port instructions, and says so.
#if defined(QARNBUS_CORE) && !defined(QARNBUS_THROUGH_CPU_H)
#error "run/, capture/ and trace/ include only platform/dos.h and platform/cpu.h of the platform"
#endif
