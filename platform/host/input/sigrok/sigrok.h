// SPDX-License-Identifier: GPL-3.0-or-later
// The input/sigrok wing: the capture sources through libsigrok, where it
// is found (a sigrok session file, an input module, a live device) and
// libsigrok's context that they share, over the input wing's interface, in
// a module loaded when a run needs one (sigrok_module.h).
// Its scan of sample data (sample_scan.h, sample_stream.h) and its reading
// of a session file's zip directory (zip_directory.h) and metadata
// (session_metadata.h) build without libsigrok; the session reader of the
// program's own (session_reader.h), in a module of its own
// (session_module.h), needs libdeflate.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_H

#ifdef QARNBUS_HAVE_LIBSIGROK
#include "platform/host/input/sigrok/sigrok_module.h"
#endif
#ifdef QARNBUS_HAVE_SESSION_READER
#include "platform/host/input/sigrok/session_module.h"
#endif

#endif
