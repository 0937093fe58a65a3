#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as outside text brings it: file names are bytes, pasted text may be cut off.
// Well-formed means no overlong form, no surrogate, nothing above U+10FFFF, nothing cut off.
namespace platform {

struct CodePoint {
    char32_t value;
    // Bytes of its sequence, 1 to 4.
    std::size_t length;
};

// The character whose sequence starts `text`; none when the text is empty or does not start
// with a well-formed sequence.
std::optional<CodePoint> decodeUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// Whether the byte continues a sequence (10xxxxxx) rather than starting one.
bool isUtf8Continuation(char byte);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

// The text in Unicode's canonical composed form (NFC) when it is well-formed, else as it is.
std::string nfc(std::string_view text);
// Whether every byte of the text is ASCII (below 0x80).
bool isAscii(std::string_view text);
// The text's NFC form when it differs from the text; none for text that is its own NFC form (all
// ASCII text is, and is told so without normalizing), so that many texts can be compared as NFC
// without a copy of each.
std::optional<std::string> otherNfc(std::string_view text);

// The longest start of `text` of at most `bytes` bytes that does not end inside a sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes);

// How many code points the text has, counting the bytes that start one.
std::size_t codePoints(std::string_view text);

// `text` cut to at most `width` code points by taking out its middle, which an ellipsis "…"
// stands for: "a-very-long-na…-of-a-file.pdf". Text that fits, a width of 0, and text that is
// not well-formed (its characters cannot be counted) are kept whole.
std::string elideMiddle(std::string_view text, std::size_t width);

}  // namespace platform
