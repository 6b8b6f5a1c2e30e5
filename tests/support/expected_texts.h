// SPDX-License-Identifier: GPL-3.0-or-later
// What the program writes that tests of every layer expect, byte for byte.
#pragma once

// The listing's first line, with no newline of its own: the listing of an
// empty trace is this alone.
constexpr const char* kListingHeader = "          add  cmd  dat...";

// The error stream of a run that goes well with the default trace memory:
// its size, then the prompt.
constexpr const char* kSizeReport = "trace memory size = 4K word\npush any key to abort\n";
// The prompt alone, after a report of another size.
constexpr const char* kPushAnyKey = "push any key to abort\n";

// The display of a capture that ends before any traffic: sync is lost, then
// the end of the capture counts as a key.
constexpr const char* kDisplayOfNoTraffic = " !!!\n 0xFF7 user key abort\n";
// The display's last lines after traffic: the line idles, so the word being
// read ends in a no-pulse reset, the hunt begins, and the end counts as a key.
constexpr const char* kDisplayAtCaptureEnd =
    "\n 0xFFE reset (no pulse)\n !!!\n 0xFF7 user key abort\n";

// The binary's host line once a run has met the end of its capture, as a
// pattern, and when nothing came on standard input.
constexpr const char* kCaptureEndedPattern =
    "qarnbus: capture ended at [0-9]+:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}: [0-9]+ words?( \\([0-9]+ "
    "flagged\\))?, [0-9]+ syncs?, [0-9]+ resets?\n";
constexpr const char* kEmptyCaptureLine =
    "qarnbus: the capture is empty: nothing came on standard input\n";
