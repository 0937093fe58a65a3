/*
 * Turns an answer body into a JSON object and reads typed values out of it. Parsing and
 * construction reduce whatever is not an object to an empty one, so the readers need no special
 * case for a bad body. Each reader looks its key up through find, checks the type, and hands out a
 * copy that does not depend on this object.
 */
#include "api/answer.h"

namespace API {

Answer::Answer(nlohmann::json value) {
    // Otherwise json_ keeps its initial empty object.
    if (value.is_object()) json_ = std::move(value);
}

Answer Answer::parse(std::string_view body) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so ends up as an empty answer.
    return Answer(nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false));
}

const nlohmann::json* Answer::find(std::string_view key) const {
    auto it = json_.find(key);
    // The pointer leads into json_, so it must not outlive this object.
    return it == json_.end() ? nullptr : &*it;
}

// A key holding null counts as contained, although every typed reader reports it as absent.
bool Answer::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> Answer::string(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> Answer::boolean(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> Answer::integer(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    // Must come before the signed case, since is_number_integer is true for unsigned values too.
    // 9223372036854775808 is one above INT64_MAX and reads as absent instead of wrapping to a
    // negative number.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (!value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

std::optional<double> Answer::number(std::string_view key) const {
    const auto* value = find(key);
    // Integers are accepted as well; beyond 2^53 the double may be rounded.
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<Answer> Answer::object(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_object()) return std::nullopt;
    return Answer(*value);
}

std::optional<std::vector<std::string>> Answer::strings(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        // One element of another type makes the whole list absent, while an empty array gives an
        // empty list.
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::vector<Answer>> Answer::objects(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<Answer> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_object()) return std::nullopt;
        out.emplace_back(element);
    }
    return out;
}

}  // namespace API
