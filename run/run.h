// The program's entry and the order of a run.
#pragma once

// Returns the exit status: 0 after a run, -1 after a command-line failure.
int run_main(int argc, char** argv);

// Puts every program-wide state of the program and of the machine under it
// back as a fresh process has it.  Tests start from here.
void reset_program_state(void);
