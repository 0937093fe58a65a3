/*
 * Passes a table of strings through API::shownText and compares each result byte for byte. The
 * rows set what must vanish, such as escape sequences with their parameters, against what must
 * stay, such as accented letters and dashes. Each row stands alone, so their order does not
 * matter.
 */
#include "api/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, DropsControlsAndWholeEscapeSequencesAndKeepsTheRest) {
    const struct {
        const char* name;
        // A literal is split after a hex escape when a hex digit follows, since \x9b31 would be
        // read as one number. The "C0 and DEL" row gives its length, 9, to get past the inner NUL;
        // the ninth byte is the literal's own terminator, dropped as well.
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "Wrong password — try \xc3\xa9 again", "Wrong password — try \xc3\xa9 again"},
        {"colour", "\x1b[1;31mALERT\x1b[0m done", "ALERT done"},
        {"clear screen", "a\x1b[2J\x1b[Hb", "ab"},
        {"window title", "x\x1b]0;owned\x07y", "xy"},
        {"hyperlink", "\x1b]8;;http://evil\x1b\\click\x1b]8;;\x1b\\", "click"},
        {"8-bit CSI",
         "a\xc2\x9b"
         "31mb",
         "ab"},
        {"8-bit OSC ended by ST",
         "a\xc2\x9d"
         "0;t\xc2\x9c"
         "b",
         "ab"},
        {"other C1",
         "a\xc2\x85"
         "b\xc2\x80",
         "ab"},
        {"line breaks and tabs", "one\ntwo\r\tthree", "one two  three"},
        {"C0 and DEL",
         std::string("a\0b\x07"
                     "c\x7f"
                     "d\x08",
                     9),
         "abcd"},
        {"two-byte escape",
         "a\x1b"
         "cb\x1b(Bc",
         "abc"},
        {"escape at the end", "a\x1b", "a"},
        {"escape before non-ASCII", "a\x1b\xc3\xa9", "a\xc3\xa9"},
        {"unfinished CSI", "a\x1b[12", "a"},
        {"direction controls", "invoice\u202Efdp.exe \u2066x\u2069\u200F\u061C",
         "invoicefdp.exe x"},
        {"neighbours of direction controls kept", "\u2014\u2069\u2070\u2026", "\u2014\u2070\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(API::shownText(c.text), c.shown) << c.name;
}

}  // namespace
