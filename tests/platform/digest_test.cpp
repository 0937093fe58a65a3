// The digests bodies are checked by, against published values, and the encodings they travel in.

#include "platform/base64.h"
#include "platform/crc32c.h"
#include "platform/hex.h"
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

TEST(Crc32c, MatchesPublishedValuesAndFeedsInPieces) {
    // RFC 3720 (iSCSI), appendix B.4, and the usual check value.
    const struct {
        std::string bytes;
        std::uint32_t crc;
    } cases[] = {
        {"", 0},
        {"123456789", 0xe3069283},
        {std::string(32, '\0'), 0x8a9136aa},
        {std::string(32, '\xff'), 0x62a8ab43},
    };
    for (const auto& c : cases) {
        // The length names the failing case, as the 32-byte inputs cannot be printed legibly.
        EXPECT_EQ(platform::crc32c(0, c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size();
    }
    // Any cut gives the same CRC as one pass, also where a piece ends off an 8-byte boundary.
    std::mt19937 random(7);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::string bytes(1000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::uint32_t whole = platform::crc32c(0, bytes.data(), bytes.size());
    for (std::size_t cut : {1u, 7u, 8u, 13u, 999u}) {
        // Two ways to join pieces are compared with the single pass. Either the first CRC is the
        // start value for the second piece, or both start from 0 and are combined, which takes the
        // second piece's length but not its bytes. For a cut at 13 that length is 987.
        const std::uint32_t first = platform::crc32c(0, bytes.data(), cut);
        EXPECT_EQ(platform::crc32c(first, bytes.data() + cut, bytes.size() - cut), whole) << cut;
        const std::uint32_t second = platform::crc32c(0, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(platform::crc32cCombine(first, second, bytes.size() - cut), whole) << cut;
    }
    // An empty second piece has CRC 0 and length 0, and must leave the first CRC as it is.
    EXPECT_EQ(platform::crc32cCombine(0xe3069283, 0, 0), 0xe3069283u);
}

TEST(Md5, MatchesPublishedValuesAndMakesTheMultipartEtagOfStores) {
    // RFC 1321, appendix A.5.
    EXPECT_EQ(platform::hex(platform::md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(platform::hex(platform::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(platform::hex(platform::md5("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");

    const std::string a = platform::hex(platform::md5("a"));
    const std::string b = platform::hex(platform::md5("b"));
    // The tag is the MD5 of the parts' raw digests joined together, in hex, then a dash and the
    // number of parts. The one-part case spells this out by hashing the unencoded result of md5.
    // Quotes around a part's tag make no difference, while a tag that is not 32 hex digits, such
    // as the 30 left by substr(2), gives no result.
    const struct {
        std::vector<std::string> parts;
        std::optional<std::string> etag;
    } cases[] = {
        {{a, b}, "96e024ba2074fe77e8e965ba43a704be-2"},
        {{"\"" + a + "\"", "\"" + b + "\""}, "96e024ba2074fe77e8e965ba43a704be-2"},
        {{a}, platform::hex(platform::md5(platform::md5("a"))) + "-1"},
        {{a, "not-an-md5"}, std::nullopt},
        {{a.substr(2)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::multipartEtag(c.parts), c.etag);
}

TEST(Base64, RoundTripsEveryPaddingAndRefusesWhatIsNotBase64) {
    // One byte over a multiple of three takes two padding signs, two bytes take one, and three
    // take none.
    const struct {
        std::string bytes;
        std::string text;
    } pairs[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\x00"s, "//4A"},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(platform::base64(p.bytes), p.text);
        EXPECT_EQ(platform::fromBase64(p.text), p.bytes) << p.text;
    }
    // In turn: one sign missing, both missing, too many, a foreign character, padding inside, text
    // after the padding, and the URL-safe alphabet.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zm=v", "Zg==Zg==", "-_4A"}) {
        EXPECT_EQ(platform::fromBase64(bad), std::nullopt) << bad;
    }
}

TEST(FromHex, ReadsEitherCaseAndRefusesOddOrForeignDigits) {
    EXPECT_EQ(platform::fromHex("00ffA0"), "\x00\xff\xa0"s);
    EXPECT_EQ(platform::fromHex(""), "");
    for (const char* bad : {"0", "0g", "zz", " 00"})
        EXPECT_EQ(platform::fromHex(bad), std::nullopt);
}

}  // namespace
