#include "platform/dos.h"
#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/word_log.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    argc = take_host_options(argc, argv);
    if (argc < 0)
        return 255;
    if (host_options.help) {
        print_host_help();
        return 0;
    }
    if (host_options.version) {
        print_host_version();
        return 0;
    }
    if (!word_log_open(host_options.words, host_options.vcd))
        return 1;
    dos_startup();
    dos_exit(run_main(argc, argv));
}
