// SPDX-License-Identifier: GPL-3.0-or-later
// Mode 0: each word as it is read, four columns an item, a reset or the abort on a line of its own.
#include "platform/dos.h"
#include "trace/trace.h"

namespace {

constexpr int16_t ITEM_WIDTH = 4;
constexpr int16_t SCREEN_WIDTH = 79;
// Three hex digits: a word's warning flag, category and payload.
constexpr int SHOWN_BITS = 0x0FFF;

// Every item is four characters; a line holds at most 19 of them.
void advance_column(int16_t* column)
{
    *column += ITEM_WIDTH;
    // The next item must end before column 79. After 18 items, 72 + 4 = 76 still fits; after 19,
    // 76 + 4 = 80 does not, so the line ends there.
    if (*column + ITEM_WIDTH >= SCREEN_WIDTH) {
        dos_printf("\n");
        *column = 0;
    }
}

}  // namespace

void run_display(void)
{
    int16_t column = 0;
    for (;;) {
        // Checked before each read, and not cleared here, so the mark repeats ahead of every word
        // while the flag stays set. It takes up one item like a word does.
        if (sync_lost) {
            dos_printf(" !!!");
            advance_column(&column);
        }
        CapturedWord w = read_word();
        if (w < 0) {
            // A line just wrapped has column 0 already, and a second newline would leave a blank
            // line.
            if (column != 0) {
                dos_printf("\n");
                column = 0;
            }
            switch (w) {
            case USER_KEY_ABORT:
                dos_printf(" 0x%03X user key abort\n", w & SHOWN_BITS);
                return;
            case RESET_LONG_PULSE:
                dos_printf(" 0x%03X reset (long pulse)\n", w & SHOWN_BITS);
                break;
            case RESET_NO_PULSE:
                dos_printf(" 0x%03X reset (no pulse)\n", w & SHOWN_BITS);
                break;
            default:
                dos_printf(" 0x%04X ??? error unknown\n", static_cast<uint16_t>(w));
                break;
            }
            continue;
        }
        // Tests the whole word: a zero identity with a warning flag set prints as hex.
        if (w == 0)
            dos_printf(" syn");
        else
            dos_printf(" %03X", w & SHOWN_BITS);
        advance_column(&column);
    }
}
