// SPDX-License-Identifier: GPL-3.0-or-later
// libsigrok's one context, opened on first use, with its log kept and its last error at hand.
#include "platform/host/input/sigrok/sigrok_context.h"

#include <libsigrok/libsigrok.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/host/console/console.h"

namespace {

// Trivially destructible: libsigrok may log while the process exits (an
// input module freed by a destructor), after the objects with destructors
// are gone.
struct SigrokContext {
    sr_context* context;  // null until first used
    char said[1024];      // the last error or warning logged, or empty
    int shown_level;      // QARNBUS_SIGROK_LOG: the log shown up to this level
};

SigrokContext sigrok = {nullptr, {}, -1};

__attribute__((format(printf, 3, 0))) int on_log(void*, int level, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (level <= sigrok.shown_level)
        host_message("sigrok: %s", text);
    if (level <= SR_LOG_WARN) {
        // "hwdriver: Cannot set ..." without the module.
        const char* words = text;
        for (const char* p = text; *p && *p != ' '; p++)
            if (p[0] == ':' && p[1] == ' ')
                words = p + 2;
        std::snprintf(sigrok.said, sizeof sigrok.said, "%s", words);
    }
    return SR_OK;
}

}  // namespace

sr_context* sigrok_context(std::string* fault)
{
    if (sigrok.context)
        return sigrok.context;
    const char* level = std::getenv("QARNBUS_SIGROK_LOG");
    sigrok.shown_level = level && *level ? std::atoi(level) : -1;
    // Everything is logged to on_log, which keeps the errors and warnings.
    sr_log_callback_set(on_log, nullptr);
    sr_log_loglevel_set(sigrok.shown_level > SR_LOG_WARN ? sigrok.shown_level : SR_LOG_WARN);
    int ret;
    {
        SignalsBlocked blocked;
        ret = sr_init(&sigrok.context);
    }
    if (ret != SR_OK) {
        sigrok.context = nullptr;
        *fault = "libsigrok does not start: " + sigrok_error(ret);
    }
    return sigrok.context;
}

std::string sigrok_said()
{
    return sigrok.said;
}

void sigrok_said_clear()
{
    sigrok.said[0] = '\0';
}

std::string sigrok_error(int code)
{
    std::string text = sr_strerror(code);
    if (sigrok.said[0])
        text += std::string(" (") + sigrok.said + ")";
    return text;
}

void sigrok_context_close()
{
    if (sigrok.context)
        sr_exit(sigrok.context);
    sigrok.context = nullptr;
    sigrok_said_clear();
    sr_log_callback_set_default();
}

SignalsBlocked::SignalsBlocked()
{
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
}

SignalsBlocked::~SignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}
