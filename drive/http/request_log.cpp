#include "drive/http/request_log.h"

namespace drive {
namespace {

constexpr std::size_t SHOWN = 300;

std::string printable(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text.substr(0, SHOWN)) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += DIGITS[c >> 4];
            out += DIGITS[c & 15];
        } else {
            out += static_cast<char>(c);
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
           std::to_string(status) + " " + std::to_string(milliseconds) + "ms";
}

}  // namespace drive
