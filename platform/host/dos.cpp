// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS services over POSIX: console streams, far memory, keyboard, time, Ctrl-C, signals, exit.
#include "platform/dos.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/host/capture_input.h"
#include "platform/host/capture_summary.h"
#include "platform/host/console/console.h"
#include "platform/host/host.h"
#include "platform/host/input/input.h"
#include "platform/host/outputs/outputs.h"
#include "platform/host/test_hooks.h"
#include "platform/host/top/top.h"
#include "platform/machine/pc_at.h"

namespace {

std::vector<DosStream*> open_files;

uint64_t memory_limit = UINT64_MAX;
uint64_t memory_in_use;

// With the terminal on standard input there is no capture.  The host says
// so once the program's first lines are out: after the first message that
// follows the installing of the break handler.
enum class NoCaptureHint { kNotNeeded, kAwaitingHandler, kAfterNextMessage };
NoCaptureHint no_capture_hint = NoCaptureHint::kNotNeeded;
// Other host lines said at the same point, before that hint.
std::vector<std::string> held_lines;
bool first_lines_out;

volatile sig_atomic_t break_armed;
volatile sig_atomic_t break_pending;
// A signal that ends the process (SIGTERM, SIGHUP, SIGQUIT), noted by its
// handler for the next DOS call, which ends the outputs on a whole record.
volatile sig_atomic_t ending_signal;
bool ending_now;   // the outputs are being ended for an ending signal
bool break_acted;  // the break handler runs
void (*break_handler)(int);
void (*exit_hook)(int);
void (*run_start_hook)();

// The capture's end, taken as a key, ended the run.
bool capture_ended_run;

void act_on_break();

// The default action of a signal, with the terminal given back first.
void default_action(int sig)
{
    progress_erase();
    terminal_end();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
}

// A signal that ends the process, acted on: each output ends on a whole
// record (a listing or a display at its last line break, every row of
// --words, the --vcd file at the time reached), then the terminal is given
// back and the signal's default action taken.
[[noreturn]] void end_on_signal()
{
    ending_now = true;
    top_close();
    progress_erase();
    stream_end_on_whole_line(&console_stdout);
    for (DosStream* file : open_files)
        stream_end_on_whole_line(file);
    word_log_close();
    default_action(ending_signal);
    std::_Exit(128 + ending_signal);
}

// DOS acts on Ctrl-C on entry to its services.  A handler that returns
// gets the processor's interrupt flag back as it was, as the IRET of INT 23h
// restores the flags (the inline port instructions count on it: see
// platform/cpu.h).  A signal that ends the process is acted on there too.
void act_on_break()
{
    if (ending_signal && !ending_now)
        end_on_signal();
    if (!break_pending)
        return;
    break_pending = 0;
    break_armed = 0;
    streams_in_run(false);
    bool interrupts_enabled = pc_at.interrupts_enabled;
    break_acted = true;
    break_handler(SIGINT);
    break_acted = false;
    pc_at.interrupts_enabled = interrupts_enabled;
}

// A blocked write that a signal interrupted: Ctrl-C and a signal that ends
// the process are acted on there.
void on_interrupted_write()
{
    if (!ending_now && (break_pending || ending_signal))
        act_on_break();
}

// While the view holds its final figures: Ctrl-C or an ending signal ends
// the hold, and the exit goes on.
bool hold_interrupted()
{
    return break_pending || ending_signal;
}

extern "C" void on_interrupt_signal(int)
{
    dos_ctrl_c();
}

// The outputs are ended at the next DOS call or wait, which comes within
// moments; should it not come within this bound, the signal's default action
// is taken from the alarm, with the terminal given back but the outputs
// as they are.  A second signal of the kind takes it at once.
constexpr unsigned kEndingBoundSeconds = 2;

// The --vcd file stops being written this long before an exit's time
// limit, so that it ends at a whole timestamp, not where the limit cuts it.
uint64_t write_deadline_after(uint64_t bound_ns)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec) +
           bound_ns / 4 * 3;
}

extern "C" void on_ending_signal(int sig)
{
    if (ending_signal) {
        default_action(sig);
        return;
    }
    ending_signal = sig;
    alarm(kEndingBoundSeconds);
    vcd_output_deadline(write_deadline_after(uint64_t{kEndingBoundSeconds} * 1000000000));
}

// After a break the exit is bounded the same way, by half a second: an
// output that nobody reads (a --words fifo) cannot hold the exit off.
constexpr suseconds_t kBreakExitBoundUs = 500000;
volatile sig_atomic_t break_exit_status = -1;

extern "C" void on_alarm_signal(int sig)
{
    if (ending_signal) {
        default_action(ending_signal);
    } else if (break_exit_status >= 0) {
        progress_erase();
        terminal_restore();
        _exit(break_exit_status);
    } else {
        default_action(sig);
    }
}

extern "C" void on_fatal_signal(int sig)
{
    default_action(sig);
}

enum class Restart { kNo, kYes };

void install(int sig, void (*handler)(int), Restart restart = Restart::kNo);

// A stop and a continue wait for each other's handler: both take or give
// back the terminal, and one that ran inside the other could save the
// terminal's raw settings as the ones to give back.
void install_stop_or_continue(int sig, void (*handler)(int));

// Ctrl-Z: the terminal is given back while the process is stopped.  The
// stop takes effect inside the handler, once SIGTSTP is unblocked; in an
// orphaned process group the kernel drops it, and the run goes on as before.
extern "C" void on_stop_signal(int sig)
{
    progress_erase();
    terminal_restore();
    std::signal(sig, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(sig);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    install_stop_or_continue(sig, on_stop_signal);
    terminal_resume();
}

extern "C" void on_continue_signal(int)
{
    terminal_resume();
}

// Ctrl-C and the signals that end the process interrupt a blocked call
// (a write that a reader never takes, a wait for capture input), so that
// they are acted on at once; a stop and a continue let it go on.
void install(int sig, void (*handler)(int), Restart restart)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart == Restart::kYes ? SA_RESTART : 0;
    sigaction(sig, &action, nullptr);
}

void install_stop_or_continue(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

// The other signals whose default action ends the process: they end it at
// once, with the terminal given back.
constexpr int kFatalSignals[] = {
    SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A crash (a fault in the process, in libsigrok or a driver as in the
// program): the terminal is given back, the live view's screen left, and
// the crash then taken as it would have been, by the handler installed
// before (a sanitizer's) or the default action.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crash_actions[std::size(kCrashSignals)];

extern "C" void on_crash_signal(int sig)
{
    progress_erase();
    terminal_end();
    for (size_t i = 0; i < std::size(kCrashSignals); i++)
        if (kCrashSignals[i] == sig)
            sigaction(sig, &crash_actions[i], nullptr);
    // A fault comes again when the handler returns; a signal sent comes
    // once the handler has returned.
    std::raise(sig);
}

void install_crash_handlers()
{
    static bool installed;
    if (installed)
        return;
    installed = true;
    for (size_t i = 0; i < std::size(kCrashSignals); i++) {
        struct sigaction action = {};
        action.sa_handler = on_crash_signal;
        sigemptyset(&action.sa_mask);
        sigaction(kCrashSignals[i], &action, &crash_actions[i]);
    }
}

uint64_t host_ns_of_day()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    uint64_t seconds = (static_cast<uint64_t>(local.tm_hour) * 60 + local.tm_min) * 60 +
                       static_cast<uint64_t>(std::min(local.tm_sec, 59));
    return seconds * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// A Ctrl-C that arrived while the machine waited for capture input is acted
// on, and the terminal looked at.
void capture_wait_interrupted()
{
    act_on_break();
    terminal_look();
    top_tick();
}

// The console output and the host's files are made current before the
// machine waits for input.
void capture_wait_begins()
{
    stream_flush(&console_stdout);
    word_log_flush();
}

// The parts below the DOS calls act on a signal and on a wait for input
// through these hooks, installed before the program starts.
[[maybe_unused]] const bool hooks_installed = [] {
    streams_on_interrupted_write(on_interrupted_write);
    line_replay_wait_hooks(capture_wait_interrupted, capture_wait_begins);
    output_guard_on_interrupt(act_on_break);
    return true;
}();

// A block of far memory starts with its size, so that release can count it.
struct alignas(16) BlockHeader {
    uint64_t bytes;
};

}  // namespace

DosStream* const dos_stdout = &console_stdout;
DosStream* const dos_stderr = &console_stderr;

void dos_printf(const char* format, ...)
{
    act_on_break();
    va_list args;
    va_start(args, format);
    stream_vprintf(&console_stdout, format, args);
    va_end(args);
}

void dos_eprintf(const char* format, ...)
{
    act_on_break();
    va_list args;
    va_start(args, format);
    stream_vprintf(&console_stderr, format, args);
    va_end(args);
    if (break_armed && !first_lines_out) {
        first_lines_out = true;
        for (const std::string& line : held_lines)
            host_message("%s", line.c_str());
        held_lines.clear();
    }
    if (no_capture_hint == NoCaptureHint::kAfterNextMessage) {
        no_capture_hint = NoCaptureHint::kNotNeeded;
        host_message("no capture on standard input (a terminal): the line stays idle");
        host_message("give one with < FILE, --input=FILE or a pipe, or press a key to end");
    }
}

void dos_fprintf(DosStream* stream, const char* format, ...)
{
    act_on_break();
    va_list args;
    va_start(args, format);
    stream_vprintf(stream, format, args);
    va_end(args);
}

void host_message_after_first_lines(const std::string& line)
{
    held_lines.push_back(line);
}

DosStream* dos_open_append(const char* name)
{
    // Only the last of the program's -o files is written to: they are not
    // compared with one another.
    std::string label = std::string("-o") + name;
    OutputFile out = output_open(label.c_str(), name, true, "-o");
    if (out.refused)
        dos_exit(1);
    // A file without an end to append at (a kernel's file) cannot be
    // appended to; a pipe or a terminal has none and needs none.
    if (out.fd >= 0 && lseek(out.fd, 0, SEEK_END) < 0 && errno != ESPIPE) {
        close(out.fd);
        return nullptr;
    }
    if (out.fd < 0)
        return nullptr;
    auto* stream = new DosStream{out.fd, true, name, 0, nullptr, {}, false, 0};
    open_files.push_back(stream);
    return stream;
}

void dos_close(DosStream* stream)
{
    if (stream == dos_stdout || stream == dos_stderr)
        return;
    std::erase(open_files, stream);
    stream_flush(stream);
    close(stream->fd);
    delete stream;
}

int16_t* dos_alloc_words(int32_t words)
{
    if (words <= 0)
        return nullptr;
    uint64_t bytes = static_cast<uint64_t>(words) * 2;
    if (bytes > memory_limit - memory_in_use)
        return nullptr;
    // calloc hands large blocks out as fresh pages: nothing is touched here.
    void* block = std::calloc(1, sizeof(BlockHeader) + bytes);
    if (!block)
        return nullptr;
    static_cast<BlockHeader*>(block)->bytes = bytes;
    memory_in_use += bytes;
    return reinterpret_cast<int16_t*>(static_cast<BlockHeader*>(block) + 1);
}

void dos_free(int16_t* words)
{
    if (!words)
        return;
    BlockHeader* header = reinterpret_cast<BlockHeader*>(words) - 1;
    memory_in_use -= header->bytes;
    std::free(header);
}

bool dos_key_waiting()
{
    act_on_break();
    streams_flush_terminal();
    terminal_look();
    top_tick();
    uint64_t now = pc_at.now_ns;
    // A display that cannot be written (its reader gone, standard output
    // closed) ends as if a key had been pressed.
    if (keyboard_script_pressed(now) || terminal_key_waiting() ||
        (console_stdout.error != 0 && streams_stdout_written_in_run()))
        return true;
    if (!bus_capture_ended(now))
        return false;
    capture_summary_end_reached();
    capture_ended_run = true;
    return true;
}

int dos_set_time(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths)
{
    act_on_break();
    if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99)
        return 1;
    uint64_t centiseconds = ((hours * 60ull + minutes) * 60 + seconds) * 100 + hundredths;
    // Rounded up, so that reading the time back gives what was set.
    constexpr uint64_t per_tick = 65536ull * 100;
    uint64_t ticks = (centiseconds * kPitInputHz + per_tick - 1) / per_tick;
    bios_set_ticks_of_day(static_cast<uint32_t>(ticks), pc_at.now_ns);
    return 0;
}

DosTime dos_get_time()
{
    act_on_break();
    uint64_t centiseconds = bios_ticks_of_day(pc_at.now_ns) * 6553600ull / kPitInputHz;
    return {
        static_cast<uint8_t>(centiseconds / 360000), static_cast<uint8_t>(centiseconds / 6000 % 60),
        static_cast<uint8_t>(centiseconds / 100 % 60), static_cast<uint8_t>(centiseconds % 100)};
}

void dos_set_break_handler(void (*handler)(int))
{
    if (handler && run_start_hook) {
        void (*hook)() = run_start_hook;
        run_start_hook = nullptr;
        hook();
    }
    break_handler = handler;
    break_pending = 0;
    break_armed = handler != nullptr;
    streams_in_run(handler != nullptr);
    if (handler && no_capture_hint == NoCaptureHint::kAwaitingHandler)
        no_capture_hint = NoCaptureHint::kAfterNextMessage;
}

void dos_exit(int status)
{
    if (break_acted && !exit_hook) {
        break_exit_status = status & 0xFF;
        struct itimerval bound = {{0, 0}, {0, kBreakExitBoundUs}};
        setitimer(ITIMER_REAL, &bound, nullptr);
        vcd_output_deadline(write_deadline_after(uint64_t{kBreakExitBoundUs} * 1000));
    }
    if (top_is_open()) {
        if (capture_ended_run && status != 3)
            top_hold(hold_interrupted);
        break_pending = 0;
        top_close();
    }
    progress_close();
    stream_flush(&console_stdout);
    streams_end_terminal_line();
    for (DosStream* file : open_files)
        stream_flush(file);
    int code = status;
    bool reader_gone = console_stdout.error == EPIPE;
    // Ctrl-C abandons the run, and a fault has said where the capture ended.
    if (code != 3 && !reader_gone && !bus_capture_faulted()) {
        std::string summary = capture_summary_text();
        if (!summary.empty())
            host_message("%s", summary.c_str());
        std::string line_hint = capture_summary_line_hint();
        if (!line_hint.empty())
            host_message("%s", line_hint.c_str());
    }
    auto report = [&code](const DosStream* s) {
        if (!s->error)
            return;
        host_message("%s: %s", s->name.c_str(), std::strerror(s->error));
        if (code == 0)
            code = 1;
    };
    // A reader of standard output that has gone is no failure to report:
    // the process ends as the signal would have ended it.
    if (!reader_gone)
        report(&console_stdout);
    for (const DosStream* file : open_files)
        report(file);
    while (!open_files.empty())
        dos_close(open_files.back());
    if (!word_log_close() && code == 0)
        code = 1;
    if (code == 0 && bus_capture_faulted())
        code = 2;
    // A threshold that holds: a sick bus, told apart from a broken run,
    // whose status wins.
    if (code == 0 && verdict_thresholds_held())
        code = kThresholdHeldStatus;
    line_replay_stop();
    // A signal that came while the outputs were written out ends the
    // process now that they are complete.
    if (ending_signal)
        default_action(ending_signal);
    terminal_end();
    if (exit_hook)
        exit_hook(code & 0xFF);
    // The word log on standard output may have found the reader gone.
    if (console_stdout.error == EPIPE && code == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    std::exit(code & 0xFF);
}

void host_hold_standard_descriptors()
{
    // /dev/null read-only: writes to a standard output that was closed
    // still fail, and are reported as before.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void dos_at_run_start(void (*hook)())
{
    run_start_hook = hook;
}

void dos_startup()
{
    machine_power_on(host_ns_of_day());
    install(SIGINT, on_interrupt_signal);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT})
        install(sig, on_ending_signal);
    install(SIGALRM, on_alarm_signal);
    for (int sig : kFatalSignals)
        install(sig, on_fatal_signal);
    install_crash_handlers();
    install_stop_or_continue(SIGTSTP, on_stop_signal);
    install_stop_or_continue(SIGCONT, on_continue_signal);
    // A reader that has gone shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    streams_open();
    int capture_fd = capture_input_fd();
    bool keyboard_on_stdin = isatty(STDIN_FILENO);
    terminal_open_keyboard(keyboard_on_stdin ? STDIN_FILENO : -1);
    if (capture_fd == STDIN_FILENO && keyboard_on_stdin && !capture_from_device()) {
        no_capture_hint = NoCaptureHint::kAwaitingHandler;
        line_replay_idle();
    } else {
        capture_open_fd(capture_fd);
    }
}

void dos_ctrl_c()
{
    if (!break_armed) {
        default_action(SIGINT);
        return;
    }
    break_pending = 1;
    // The break ends the run: a --vcd write that blocks (a fifo read
    // slowly) ends at a whole timestamp, not with the write the signal cut.
    vcd_output_deadline(write_deadline_after(uint64_t{kBreakExitBoundUs} * 1000));
}

void dos_capture_console(std::string* out, std::string* err)
{
    console_stdout.sink = out;
    console_stderr.sink = err;
}

void dos_set_memory_limit(uint64_t bytes)
{
    memory_limit = bytes;
}

void dos_set_exit_hook(void (*hook)(int))
{
    exit_hook = hook;
}

void dos_reset()
{
    while (!open_files.empty())
        dos_close(open_files.back());
    streams_reset();
    ending_signal = 0;
    vcd_output_deadline(0);
    ending_now = false;
    break_acted = false;
    break_exit_status = -1;
    held_lines.clear();
    first_lines_out = false;
    capture_ended_run = false;
    top_reset();
    capture_summary_reset();
    verdict_reset();
    memory_limit = UINT64_MAX;
    memory_in_use = 0;
    dos_set_break_handler(nullptr);
    no_capture_hint = NoCaptureHint::kNotNeeded;
    exit_hook = nullptr;
    run_start_hook = nullptr;
    output_guard_reset();
    keyboard_script_clear();
    progress_close();
}
