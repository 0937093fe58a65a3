/*
 * Issues and checks device marks, keeping no list of them: what a mark says is in its own text,
 * and the MAC vouches for it. issue() signs "id.milliseconds", and deviceOf() has bodyOf() check
 * the mark before it splits that text at the dot.
 */
#include "drive/auth/device_marks.h"

#include "drive/common/encoding.h"
#include "drive/common/limits.h"

#include <sodium.h>

#include <string>

namespace drive {

DeviceMarks::DeviceMarks(std::string_view passwordHash) : mac_("vezo device mark", passwordHash) {}

std::string DeviceMarks::issue(double now) const {
    std::string id(16, '\0');
    randombytes_buf(id.data(), id.size());
    return mac_.sign(base64url(id) + "." + std::to_string(static_cast<long long>(now * 1000)));
}

std::optional<DeviceMark> DeviceMarks::deviceOf(std::string_view mark, double now) const {
    const auto body = mac_.bodyOf(mark);
    if (!body) return std::nullopt;
    // Marks made before they named their time have none, and are over.
    const std::size_t dot = body->find('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string issuedText = body->substr(dot + 1);
    if (issuedText.empty() || issuedText.size() > 15 ||
        issuedText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // With at most 15 digits the number fits a long long, so stoll cannot overflow, and a double
    // holds it exactly: "1700000000123" becomes 1700000000.123.
    const double issued = static_cast<double>(std::stoll(issuedText)) / 1000;
    if (now >= issued + DEVICE_MARK_SECONDS) return std::nullopt;
    return DeviceMark{body->substr(0, dot), issued};
}

}  // namespace drive
