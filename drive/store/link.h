#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How a share link answers: which bytes, under which name, with which protections.
namespace drive {

struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable };
    Kind kind = Whole;
    std::int64_t first = 0;  // Part: the first and last byte, both included
    std::int64_t last = 0;

    bool operator==(const ByteRange&) const = default;
};

// The bytes a Range header asks for, for an object of `size` bytes. A missing header, one that
// does not parse, one in another unit or one with several ranges gets the whole object, as
// HTTP allows; a range that starts past the end is Unsatisfiable.
ByteRange requestedRange(std::string_view header, std::int64_t size);

// "inline" or "attachment", with the file's name as a plain ASCII fallback and as UTF-8.
std::string contentDisposition(std::string_view fileName, bool inlineDisposition);

// Served with every link answer: an uploaded page or image runs no script on the drive's origin,
// and its type is not second-guessed by the browser.
inline constexpr const char* LINK_CONTENT_SECURITY_POLICY =
    "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'; "
    "style-src 'unsafe-inline'; font-src 'self'";

// A short page for a link that does not work, with the text as its title and body.
std::string linkErrorPage(std::string_view text);

}  // namespace drive
