// SPDX-License-Identifier: GPL-3.0-or-later
// The trace listing: columns, numbering, messages and the trigger mark.
#include <gtest/gtest.h>

#include <vector>

#include "capture/capture.h"
#include "run/settings.h"
#include "support/expected_texts.h"
#include "support/machine_test.h"
#include "trace/trace.h"

namespace {

// Bits 8 and up hold the category, and for an address they are zero, so the payload is the whole
// word. Payload 0 makes the word 0, which the listing prints as a sync, so the address cases here
// start at 1.
constexpr CapturedWord address(int payload)
{
    return static_cast<CapturedWord>(payload);
}
constexpr CapturedWord command(int payload)
{
    // Category 1 sits just above the payload byte: command(0x20) is 0x120, the value the trigger
    // cases below search for.
    return static_cast<CapturedWord>(0x100 | payload);
}
constexpr CapturedWord data(int payload)
{
    // Category 2 in the same place: data(0x31) is 0x231.
    return static_cast<CapturedWord>(0x200 | payload);
}
constexpr CapturedWord warned(CapturedWord w, int code)
{
    // The shift binds tighter than the ors, so only the code moves up to its field. Category and
    // payload stay as they were, which lets a warned 0x120 still match trigger data 0x120.
    return static_cast<CapturedWord>(w | WORD_WARNING | code << WORD_CODE_SHIFT);
}

struct ListingCase {
    const char* name;
    std::vector<CapturedWord> words;
    // Index of the word that is numbered 000000. A line shows the index of its first word minus
    // this, so with 3 the word at index 0 is listed as -00003.
    int32_t trigger_position;
    int16_t mode;
    // Matters only with MODE_WAIT_TRIGGER: the first case has a word equal to it under
    // MODE_ONE_SHOT and expects no mark.
    int16_t trigger_data;
    const char* listing;  // after the header
};

class ListingTest : public MachineTest {
protected:
    // Lends the case's words to the global trace, writes the listing to the console stream and
    // returns the text by value, so a later call does not change it.
    std::string list(const ListingCase& c)
    {
        // The text of an earlier case would otherwise stand before this one.
        out.clear();
        words = c.words;
        // Taken after the assignment above, which may move the vector's storage.
        trace.words = words.data();
        // The trace is presented as exactly full; an empty case gives count 0.
        trace.capacity = trace.count = static_cast<int32_t>(words.size());
        trace.trigger_position = c.trigger_position;
        // Set anew for each call, because a listing that places the mark changes the mode to
        // TRIGGER_SEEN.
        settings.mode = c.mode;
        settings.trigger_data = c.trigger_data;
        write_trace_listing(dos_stdout);
        // The vector belongs to the fixture and is refilled by the next call, so the trace must
        // not keep a pointer into it.
        trace.words = nullptr;
        return out;
    }
    std::vector<CapturedWord> words;
};

TEST_F(ListingTest, LayoutOfEachKindOfWord)
{
    const ListingCase cases[] = {
        {"an address line with its command and data",
         {0, address(0x10), command(0x20), data(0x31), data(0x32)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: sync"
         "\n 000001: 0x10 0x20 0x31 0x32"},
        {"two commands in a row",
         {address(0x10), command(0x20), command(0x21)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 0x10 0x20"
         "\n 000002:       0x21"},
        {"data after an address",
         {address(0x10), data(0x31)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 0x10"
         "\n 000001:            0x31"},
        {"a command after a sync", {0, command(0x20)}, 0, MODE_ONE_SHOT, 0, "\n 000000: sync 0x20"},
        {"category 5 ends the line",
         {0x507, command(0x20)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 101 0x07"
         "\n 000001:       0x20"},
        {"a warning ends the line",
         {address(0x10), warned(command(0x20), 5), data(0x31), warned(data(0x32), 1)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 0x10 0x20 (warning 5:too short pulse)"
         "\n 000002:            0x31 0x32 (warning 1:stop bit lost)"},
        {"every warning code",
         {warned(address(1), 4), warned(address(2), 6), warned(address(3), 7),
          warned(address(4), 0), warned(address(5), 2), warned(address(6), 3)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 0x01 (warning 4:too long pulse)"
         "\n 000001: 0x02 (warning 6:volatile 0)"
         "\n 000002: 0x03 (warning 7:volatile 1)"
         "\n 000003: 0x04 (warning 0:?)"
         "\n 000004: 0x05 (warning 2:?)"
         "\n 000005: 0x06 (warning 3:?)"},
        {"resets and other conditions",
         {address(0x10), RESET_NO_PULSE, command(0x20), RESET_LONG_PULSE, WARN_TOO_LONG},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 0x10"
         "\n 000001: 111 0xFE reset (no pulse)"
         "\n 000002:       0x20"
         "\n 000003: 111 0xFD reset (long pulse)"
         "\n 000004: 111 0xFC ??? error FFFC"},
        {"a key abort ends the listing",
         {address(0x10), USER_KEY_ABORT, address(0x11)},
         0,
         MODE_ONE_SHOT,
         0,
         "\n 000000: 0x10"
         "\n 000001: 111 0xF7 user key abort"},
        {"numbered from the trigger",
         {0, 0, 0, address(0x10), command(0x20)},
         3,
         MODE_ONE_SHOT,
         0,
         "\n -00003: sync"
         "\n -00002: sync"
         "\n -00001: sync"
         "\n 000000: 0x10 0x20"},
        {"the first match gets the trigger mark",
         {address(0x10), command(0x20), data(0x31), command(0x20)},
         1,
         MODE_WAIT_TRIGGER,
         0x120,
         "\n -00001: 0x10 0x20 <- trigger data"
         "\n 000001:            0x31"
         "\n 000002:       0x20"},
        {"a warning does not hide the trigger",
         {warned(command(0x20), 6)},
         0,
         MODE_WAIT_TRIGGER,
         0x120,
         "\n 000000:       0x20 (warning 6:volatile 0) <- trigger data"},
        {"a reset never gets the mark",
         {RESET_NO_PULSE, 0},
         1,
         MODE_WAIT_TRIGGER,
         0x7FE,
         "\n -00001: 111 0xFE reset (no pulse)"
         "\n 000000: sync"},
        {"no mark after a key in the delay",
         {command(0x20)},
         0,
         TRIGGER_SEEN,
         0x120,
         "\n 000000:       0x20"},
        {"an empty trace", {}, 0, MODE_WAIT_TRIGGER, 0, ""},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The header is expected even for the empty trace, whose listing is the header alone.
        EXPECT_EQ(list(c), std::string(kListingHeader) + c.listing);
    }
}

TEST_F(ListingTest, TheTriggerMarkTurnsTheTriggerStateToSeen)
{
    // Both words equal the trigger data 0, so the single mark shows that the search stops at the
    // first match.
    ListingCase c = {"", {0, 0}, 0, MODE_WAIT_TRIGGER, 0, ""};
    EXPECT_EQ(list(c),
              std::string(kListingHeader) + "\n 000000: sync <- trigger data\n 000001: sync");
    EXPECT_EQ(settings.mode, TRIGGER_SEEN);
}

TEST_F(ListingTest, ColumnsOfTheHeaderAndOfEachCategory)
{
    ListingCase c = {"", {address(0x10), command(0x20), data(0x31)}, 0, MODE_ONE_SHOT, 0, ""};
    std::string text = list(c);
    EXPECT_EQ(std::string(kListingHeader).find("add"), 10u);
    EXPECT_EQ(std::string(kListingHeader).find("cmd"), 15u);
    EXPECT_EQ(std::string(kListingHeader).find("dat"), 20u);
    // The order forces words onto lines of their own: 0x21 at index 2 follows another command, and
    // 0x32 at index 5 comes straight after an address.
    c.words = {address(0x10), command(0x20), command(0x21), data(0x31), address(0x11), data(0x32)};
    text = list(c);
    size_t line = text.find("\n 000002:");
    // Taking off 1 leaves out the newline, so columns count from 0: eight characters of " 000002:"
    // and seven blanks put the command at 15.
    EXPECT_EQ(text.find("0x21", line) - line - 1, 15u);
    line = text.find("\n 000005:");
    EXPECT_EQ(text.find("0x32", line) - line - 1, 20u);
    line = text.find("\n 000004:");
    // Eight characters of number and colon, then one blank.
    EXPECT_EQ(text.find("0x11", line) - line - 1, 9u);
}

}  // namespace
