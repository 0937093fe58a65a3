/*
 * Builds a request's log line: the query is cut off the path, then address, method and path each
 * go through the same escaping and length limit.
 */
#include "drive/http/request_log.h"

#include "platform/hex.h"

namespace drive {
namespace {

// Counts bytes of input, before escaping, so an escaped text can come out longer than this.
constexpr std::size_t SHOWN = 300;

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, SHOWN)) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so one sent by the client cannot pass for the start of
        // an escape written here.
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            out += "\\x" + platform::hex(std::string_view(&c, 1));
        } else {
            out += c;
        }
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
