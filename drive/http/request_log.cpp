#include "drive/http/request_log.h"

#include "platform/hex.h"
#include "platform/utf8.h"

namespace drive {
namespace {

// Counts bytes of input, before escaping, so an escaped text can come out longer than this.
constexpr std::size_t SHOWN = 300;

// Characters that hide, move or break the text around them on a terminal or in a log viewer: the
// C0 and C1 controls and DEL, the bidirectional marks, embeddings, overrides and isolates, and
// the line and paragraph separators.
bool disguising(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The text with those characters, bytes that are not well-formed UTF-8 and backslashes written
// as "\xNN" for each of their bytes.
std::string printable(std::string_view text) {
    std::string out;
    for (std::string_view rest = text.substr(0, SHOWN); !rest.empty();) {
        const auto character = platform::decodeUtf8(rest);
        const std::string_view bytes = rest.substr(0, character ? character->length : 1);
        if (!character || disguising(character->value) || bytes == "\\") {
            for (char byte : bytes) out += "\\x" + platform::hex(std::string_view(&byte, 1));
        } else {
            out += bytes;
        }
        rest.remove_prefix(bytes.size());
    }
    if (text.size() > SHOWN) out += "...";
    return out;
}

}  // namespace

std::string requestLogLine(std::string_view address, std::string_view method, std::string_view path,
                           int status, long long milliseconds) {
    std::size_t query = path.find('?');
    if (query != std::string_view::npos) path = path.substr(0, query);
    return printable(address) + " " + printable(method) + " " + printable(path) + " " +
           (status == 0 ? "aborted" : std::to_string(status)) + " " + std::to_string(milliseconds) +
           "ms";
}

}  // namespace drive
