/*
 * Builds the JSON that commands print, each value compact and with its keys in the order written
 * here.
 */
#include "cli/json_output.h"

#include "platform/iso_time.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Texts that are not UTF-8 are written with U+FFFD in place of their bad bytes rather than
// failing the whole output.
std::string line(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

// ArrivingLinks::write puts out the same array piece by piece, so a change to the brackets, commas
// or line feed has to be made there too.
std::string linksJson(const std::vector<Recent>& links, std::optional<double> now) {
    std::string text = "[";
    for (const Recent& link : links) {
        if (text.size() > 1) text += ",";
        text += linkJson(link, now);
    }
    return text + "]\n";
}

std::string linkJson(const Recent& link, std::optional<double> now) {
    nlohmann::ordered_json object = {
        {"name", link.name}, {"url", link.url}, {"expires", platform::isoTime(expiresAt(link))}};
    // Without `now` the key is left out; a link that expires exactly at `now` counts as expired.
    if (now) object["expired"] = expiresAt(link) <= *now;
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string statusJson(const DriveAddress& drive, DriveState state) {
    // Indexed by the numeric value of drive.source, so the order must follow that enum.
    static const char* const sources[] = {"option", "environment", "setting", "system", "built-in"};
    return line({{"drive", drive.url},
                 {"source", sources[static_cast<int>(drive.source)]},
                 {"reachable", state != DriveState::Unreachable},
                 {"signedIn", state == DriveState::SignedIn}});
}

}  // namespace cli
