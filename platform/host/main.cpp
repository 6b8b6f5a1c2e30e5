#include "platform/dos.h"
#include "platform/host/host.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    dos_startup();
    dos_exit(run_main(argc, argv));
}
