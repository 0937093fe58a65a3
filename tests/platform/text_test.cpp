// The small text jobs both programs and the drive share, each as one table of cases.

#include "api/api_error.h"
#include "platform/error_text.h"
#include "platform/header_text.h"
#include "platform/hex.h"
#include "platform/iso_time.h"
#include "platform/password.h"
#include "platform/percent_encoding.h"
#include "platform/quoted_name.h"
#include "platform/utf8.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using namespace std::string_literals;
using platform::IsoFormat;
using platform::Slashes;

TEST(PercentEncode, LeavesOnlyUnreservedCharactersAndSlashesWhenAsked) {
    // Keep spares the slash alone: the space in the same path still becomes %20. Encoding goes
    // byte by byte, so text that is not UTF-8 can be encoded too, and the s suffix keeps the
    // leading NUL of the last case in the string.
    const struct {
        std::string text;
        Slashes slashes;
        std::string expected;
    } cases[] = {
        {"", Slashes::Encode, ""},
        {"AZaz09-._~", Slashes::Encode, "AZaz09-._~"},
        {"a b", Slashes::Encode, "a%20b"},
        {"a&b=c", Slashes::Encode, "a%26b%3Dc"},
        {"+?#%*", Slashes::Encode, "%2B%3F%23%25%2A"},
        {"Vezo/2024-05-01 10.00/a.txt", Slashes::Encode, "Vezo%2F2024-05-01%2010.00%2Fa.txt"},
        {"Vezo/2024-05-01 10.00/a.txt", Slashes::Keep, "Vezo/2024-05-01%2010.00/a.txt"},
        {"\xc3\xa9t\xc3\xa9", Slashes::Encode, "%C3%A9t%C3%A9"},  // "été"
        {"\0\x7f\xff"s, Slashes::Keep, "%00%7F%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::percentEncode(c.text, c.slashes), c.expected) << c.text;
    }
}

TEST(Hex, TwoLowerCaseDigitsPerByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Az", "417a"},
        {"\0\x0f\x10\xff"s, "000f10ff"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(platform::hex(bytes), expected);
}

TEST(Utf8, DecodesOnlyWellFormedSequences) {
    // Just the first character is decoded, and its length tells a caller where the next one
    // starts. For "\xc3\xa9x" the low five bits of C3 are 3 and the low six of A9 are 0x29, so the
    // value is 3 * 64 + 41 = 233, or E9, with length 2; the x is left over.
    const std::pair<std::string, std::optional<platform::CodePoint>> cases[] = {
        {"", std::nullopt},
        {"a", platform::CodePoint{U'a', 1}},
        {"\xc3\xa9x", platform::CodePoint{0xE9, 2}},
        {"\xe2\x80\xae", platform::CodePoint{0x202E, 3}},
        {"\xf0\x9f\x98\x80", platform::CodePoint{0x1F600, 4}},
        {"\xf4\x8f\xbf\xbf", platform::CodePoint{0x10FFFF, 4}},
        {"\x80", std::nullopt},              // a continuation byte first
        {"\xe2\x82", std::nullopt},          // cut off
        {"\xc3x", std::nullopt},             // no continuation byte
        {"\xc0\xaf", std::nullopt},          // overlong
        {"\xed\xa0\x80", std::nullopt},      // a surrogate
        {"\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto decoded = platform::decodeUtf8(text);
        // This has to be an ASSERT, because the lines below dereference both optionals. The text
        // is printed through quotedName so that bad bytes show as escapes.
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << platform::quotedName(text);
        if (!decoded) continue;
        EXPECT_EQ(decoded->value, expected->value) << platform::quotedName(text);
        EXPECT_EQ(decoded->length, expected->length) << platform::quotedName(text);
    }
}

// A name's validity, its repair with U+FFFD, and how it is quoted for a message.
TEST(Utf8, BadBytesAreReplacedOrEscaped) {
    // The columns are the name, whether it is valid, its repaired form and its quoted form. Repair
    // puts in one U+FFFD for each bad byte, not one for the whole sequence: the cut-off E2 82
    // gives two and F4 90 80 80 gives four. Control characters such as 1B are valid UTF-8, so
    // repair leaves them alone, but quoting escapes them so that a name cannot break up a message.
    const std::tuple<std::string, bool, std::string, std::string> cases[] = {
        {"", true, "", "\"\""},
        {"plain.txt", true, "plain.txt", "\"plain.txt\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"bad\xff.txt", false, "bad\uFFFD.txt", "\"bad\\xFF.txt\""},
        {"cut\xe2\x82", false, "cut\uFFFD\uFFFD", "\"cut\\xE2\\x82\""},
        {"overlong\xc0\xaf", false, "overlong\uFFFD\uFFFD", "\"overlong\\xC0\\xAF\""},
        {"surrogate\xed\xa0\x80", false, "surrogate\uFFFD\uFFFD\uFFFD",
         "\"surrogate\\xED\\xA0\\x80\""},
        {"big\xf4\x90\x80\x80", false, "big\uFFFD\uFFFD\uFFFD\uFFFD",
         "\"big\\xF4\\x90\\x80\\x80\""},
        {"say \"hi\"\\\n\t\x1b\x7f", true, "say \"hi\"\\\n\t\x1b\x7f",
         "\"say \\\"hi\\\"\\\\\\n\\t\\x1B\\x7F\""},
    };
    for (const auto& [name, valid, repaired, quoted] : cases) {
        EXPECT_EQ(platform::isValidUtf8(name), valid) << quoted;
        EXPECT_EQ(platform::repairUtf8(name), repaired) << quoted;
        EXPECT_EQ(platform::quotedName(name), quoted);
    }
}

TEST(Utf8, APrefixNeverEndsInsideASequence) {
    // The limit is in bytes and is an upper bound. Five bytes would cut the second euro sign, so
    // the result goes back to the three bytes of the first; three bytes of a four-byte character
    // leave nothing.
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {"", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"a\xc3\xa9", 2, "a"},
        {"a\xc3\xa9", 3, "a\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", 3, ""},
    };
    for (const auto& [text, bytes, expected] : cases) {
        EXPECT_EQ(platform::utf8Prefix(text, bytes), expected) << text << " " << bytes;
    }
}

TEST(Utf8, ElidingTakesOutTheMiddleByCodePoints) {
    // The ellipsis counts towards the width. Eleven letters at width 10 leave 9 for the text, 4 in
    // front and 5 behind, so the odd one goes to the end, where a file's extension is. Width 1 has
    // room for the ellipsis alone, width 0 means no limit, and text that is not UTF-8 comes back
    // whole however long it is.
    const struct {
        std::string text;
        std::size_t width;
        std::string elided;
    } cases[] = {
        {"short.txt", 40, "short.txt"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcd…ghijk"},
        {"ääääääääää.pdf", 7, "äää…pdf"},  // counted in code points, never cut inside one
        {"abc", 1, "…"},
        {"abc", 0, "abc"},
        {"bad\xff-utf8-name-that-is-long", 10, "bad\xff-utf8-name-that-is-long"},
    };
    // Six bytes, as the characters take 2, 3 and 1.
    EXPECT_EQ(platform::codePoints("ä✓a"), 3u);
    for (const auto& c : cases)
        EXPECT_EQ(platform::elideMiddle(c.text, c.width), c.elided) << c.text;
}

TEST(Utf8, OnlyTextThatIsNotItsOwnNfcFormHasAnother) {
    const struct {
        std::string text;
        std::optional<std::string> form;
        bool ascii;
    } cases[] = {
        {"", std::nullopt, true},
        {"a-plain-name.txt", std::nullopt, true},
        {"caf\u00e9.txt", std::nullopt, false},      // composed already
        {"cafe\u0301.txt", "caf\u00e9.txt", false},  // e and a combining acute
        {"\xff\xfe.txt", std::nullopt, false},       // not UTF-8: as it is
        {"\u212b", "\u00c5", false},                 // the ångström sign is Å
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::otherNfc(c.text), c.form);
        // No other form means that the text is its own NFC form, so nfc must then return the text
        // itself. Otherwise both functions must agree on the form.
        EXPECT_EQ(c.form.value_or(c.text), platform::nfc(c.text));
        EXPECT_EQ(platform::isAscii(c.text), c.ascii);
    }
}

TEST(IsoTime, UtcToTheSecondInBothForms) {
    // Fractions of a second are cut downwards, not rounded: 59.999 stays in second 59. In the last
    // case 3723 is 3600 + 120 + 3 seconds after midnight, hence 010203.
    const std::tuple<double, IsoFormat, std::string> cases[] = {
        {0, IsoFormat::Extended, "1970-01-01T00:00:00Z"},
        {1704067200 + 7 * 86400, IsoFormat::Extended, "2024-01-08T00:00:00Z"},
        {1704067200 + 59.999, IsoFormat::Extended, "2024-01-01T00:00:59Z"},
        {-0.5, IsoFormat::Extended, "1969-12-31T23:59:59Z"},  // earlier, not nearer to 0
        {1369353600 + 3723, IsoFormat::Basic, "20130524T010203Z"},
    };
    for (const auto& [seconds, format, expected] : cases) {
        EXPECT_EQ(platform::isoTime(seconds, format), expected) << seconds;
    }
}

TEST(TrimPassword, RemovesAsciiAndUnicodeBlanksAndLineBreaksAtBothEnds) {
    // Bytes that are not well-formed UTF-8 must come back unchanged, or a correct password would
    // be refused. In "\xFF secret" the bad byte ends the trimming, so the space behind it counts
    // as an inner blank.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n\v\f", ""},
        {"secret", "secret"},
        {"secret\n", "secret"},
        {" \tse cret \r\n", "se cret"},
        {"secret\u00A0", "secret"},                    // a trailing no-break space
        {"\u00A0\u3000secret\u2028\u0085", "secret"},  // pasted Unicode blanks and breaks
        {"s\u00A0t", "s\u00A0t"},                      // inner blanks stay
        {"\xFF secret", "\xFF secret"},                // bad UTF-8 is not white space
        {"secret\xE2\x80", "secret\xE2\x80"},          // nor is a cut-off sequence
        {"\xC0\xA0secret", "\xC0\xA0secret"},          // nor an overlong blank
        {"\xC2\xA0\x80secret", "\xC2\xA0\x80secret"},  // nor a blank with a stray byte after it
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& [typed, password] : cases) {
        EXPECT_EQ(platform::trimPassword(typed), password) << platform::quotedName(typed);
    }
}

TEST(HeaderText, TrimsHeaderWhiteSpaceAndUnquotesEntityTags) {
    // The set of blanks is narrower than the one for passwords: space, tab, CR and LF go, while
    // \v, \f and the no-break space, which trimPassword removes, stay.
    const std::pair<std::string, std::string> trims[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"gzip", "gzip"},
        {"\t gzip ;q=0 \t", "gzip ;q=0"},        // inner blanks stay
        {"etag: \"abc\"\r\n", "etag: \"abc\""},  // a raw header line's end
        {"\vx\f", "\vx\f"},                      // not white space in a header
        {"\xC2\xA0x", "\xC2\xA0x"},              // nor is a Unicode blank
    };
    for (const auto& [text, trimmed] : trims) {
        EXPECT_EQ(platform::trim(text), trimmed) << platform::quotedName(text);
    }
    // One pair of quotes goes, and only where both ends have one. A lone quote is not its own
    // partner, quotes further in stay, and a weak tag starts with W, so it is left whole.
    const std::pair<std::string, std::string> etags[] = {
        {"\"abc\"", "abc"}, {"abc", "abc"},         {"\"\"", ""},         {"\"", "\""},
        {"\"abc", "\"abc"}, {"W/\"a\"", "W/\"a\""}, {"\"a\"b\"", "a\"b"},
    };
    for (const auto& [etag, bare] : etags) {
        EXPECT_EQ(platform::unquotedEtag(etag), bare) << etag;
    }
}

// Runs the callable and hands back what it threw, so that the table below can hold the errors the
// JSON library really throws beside those made by hand. The exception_ptr keeps the error alive
// after the catch block ends.
template <typename Throw>
std::exception_ptr thrownBy(Throw&& throwIt) {
    try {
        static_cast<void>(throwIt());
    } catch (...) {
        return std::current_exception();
    }
    // Reached when nothing was thrown; the case would then hold a null pointer instead of an
    // error.
    return nullptr;
}

TEST(ErrorText, EachKindOfErrorInWordsForTheUser) {
    const auto isADirectory = std::make_error_code(std::errc::is_a_directory);
    // A file error is worded from its path and its code's message, without the operation "rename"
    // that its what() would carry. The path goes through the quoting that escapes bad bytes. The
    // APIError's status 401 does not show in the text, and 42 stands for a thrown value that is no
    // std::exception.
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(APIError("Wrong password", 401)), "Wrong password"},
        {std::make_exception_ptr(std::runtime_error("no route")), "no route"},
        {std::make_exception_ptr(
             std::filesystem::filesystem_error("rename", "/c/rec\xffnts", isADirectory)),
         "\"/c/rec\\xFFnts\": Is a directory"},
        {std::make_exception_ptr(std::filesystem::filesystem_error("rename", isADirectory)),
         "Is a directory"},
        {thrownBy([] { return nlohmann::json::parse("{"); }),
         "The data could not be read or written as JSON."},
        {thrownBy([] { return nlohmann::json("bad\xff").dump(); }),
         "The data could not be read or written as JSON."},
        {std::make_exception_ptr(std::bad_alloc()), "There was not enough memory."},
        {std::make_exception_ptr(42), "Unknown error"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(platform::errorText(error), text);
    }
}

}  // namespace
