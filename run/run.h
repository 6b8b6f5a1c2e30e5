// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry and the order of a run.
#pragma once

// Returns the exit status: 0 after a run, -1 after a command-line failure.
int run_main(int argc, char** argv);
