// SPDX-License-Identifier: GPL-3.0-or-later
// The input/sigrok wing: the capture sources through libsigrok, where it
// is found (a sigrok session file, an input module, a live device), over
// the input wing's interface, and libsigrok's context that they share.
// A session file is read by the program's own reader (session_reader.h,
// where libdeflate is found), which hands what it does not take to
// libsigrok's.  Both are modules, loaded when a run first needs one
// (sigrok_module.h, session_module.h): a plain VCD run loads neither
// libsigrok nor libdeflate.  Its scan of sample data (sample_scan.h,
// sample_stream.h) and its reading of a session file's zip directory
// (zip_directory.h) and metadata (session_metadata.h) build without
// libsigrok, for its own files and their tests.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_H

#ifdef QARNBUS_HAVE_LIBSIGROK
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/input/input.h"

// The sigrok session file read from `fd`, whose first bytes `head` have
// been read already: by the program's own reader on `threads` threads
// where it is built and the environment does not ask for libsigrok's,
// else by libsigrok's.
std::unique_ptr<CaptureSource> sigrok_session_source(int fd, std::string_view head,
                                                     unsigned threads);

// The input module that `format` names (NAME[:KEY=VALUE...]) over the
// input read from `fd`, ready to read; null, with `fault` saying why, when
// it cannot be had.
std::unique_ptr<CaptureSource> sigrok_input_source(int fd, const char* format, std::string* fault);

// The device that `driver` names (NAME[:conn=...]), set up as `config`
// says (null: as it is) with the channel `line` as the bus line (null: the
// first), found, opened and acquiring; null, with `fault` saying why, when
// it cannot be had.
std::unique_ptr<CaptureSource> sigrok_device_source(const char* driver, const char* config,
                                                    const char* line, std::string* fault);

// Closes libsigrok's context; the state of a fresh process.
void sigrok_context_close();
#endif

#endif
