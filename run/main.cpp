/*
 * Starts the DOS layer, then passes run_main's status to dos_exit.
 */
#include "platform/dos.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    dos_startup();
    dos_exit(run_main(argc, argv));
}
