// SPDX-License-Identifier: GPL-3.0-or-later
// The one reset of every program-wide state, for tests and fuzz targets.
#pragma once

// Puts every program-wide state of the program and of the machine under it
// back as a fresh process has it.  Tests start from here.
void reset_program_state(void);
