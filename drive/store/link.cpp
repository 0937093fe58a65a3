/*
 * Turns a download request's Range header into a byte range, and builds the Content-Disposition
 * header and the small error page for links. The functions are pure text work and keep no state. A
 * Range header that cannot be read, or that asks for several ranges, gives a default ByteRange
 * rather than an error; Unsatisfiable is kept for well-formed ranges that miss the file.
 */
#include "drive/store/link.h"

#include "platform/header_text.h"
#include "platform/percent_encoding.h"
#include "platform/utf8.h"

#include <limits>
#include <optional>

namespace drive {
namespace {

std::optional<std::int64_t> number(std::string_view text) {
    // Eighteen digits always fit in 64 bits, so the sum below cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

ByteRange requestedRange(std::string_view header, std::int64_t size) {
    constexpr std::string_view UNIT = "bytes=";
    header = platform::trim(header);
    if (!header.starts_with(UNIT)) return {};
    std::string_view spec = platform::trim(header.substr(UNIT.size()));
    if (spec.find(',') != std::string_view::npos) return {};
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view from = platform::trim(spec.substr(0, dash));
    std::string_view to = platform::trim(spec.substr(dash + 1));
    if (from.empty()) {
        // The last n bytes.
        auto suffix = number(to);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {ByteRange::Unsatisfiable};
        // Of 100 bytes, "bytes=-30" gives 70 to 99, and "bytes=-500" the whole file, 0 to 99.
        return {ByteRange::Part, size - std::min(*suffix, size), size - 1};
    }
    auto first = number(from);
    if (!first) return {};
    std::optional<std::int64_t> last = std::numeric_limits<std::int64_t>::max();
    if (!to.empty()) {
        last = number(to);
        if (!last || *last < *first) return {};
    }
    if (*first >= size) return {ByteRange::Unsatisfiable};
    // The end is inclusive and cut to the file: of 100 bytes, "bytes=90-" and "bytes=90-500" both
    // give 90 to 99.
    return {ByteRange::Part, *first, std::min(*last, size - 1)};
}

std::string contentDisposition(std::string_view fileName, bool inlineDisposition) {
    std::string fallback;
    for (unsigned char c : fileName) {
        // Only what needs no escaping inside a quoted string, in plain ASCII; one "_" stands
        // for each other character.
        if (platform::isUtf8Continuation(static_cast<char>(c))) continue;
        // "é.txt" becomes "_.txt": the first byte of "é" gives the "_", its second was skipped
        // above.
        bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' && c != ';';
        fallback += plain ? static_cast<char>(c) : '_';
    }
    // The exact name travels percent-encoded in filename*, which clients that know it prefer to
    // the plain filename.
    return std::string(inlineDisposition ? "inline" : "attachment") + "; filename=\"" + fallback +
           "\"; filename*=UTF-8''" + platform::percentEncode(fileName);
}

std::string linkErrorPage(std::string_view text) {
    // Only fixed texts of ours reach this page, so there is nothing to escape.
    return "<!doctype html><meta charset=\"utf-8\"><title>" + std::string(text) + "</title><p>" +
           std::string(text) + "</p>\n";
}

}  // namespace drive
