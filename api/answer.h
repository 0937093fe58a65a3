#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace API {

// What a drive JSON request returns: the top-level JSON object of the answer body, read key by
// key. Every reader checks the value's type; a key that is missing or holds another type reads as
// absent (std::nullopt). An answer whose body was empty, not JSON or not an object is empty.
class Answer {
  public:
    Answer() = default;
    // Keeps `value` when it is an object; anything else gives an empty answer.
    explicit Answer(nlohmann::json value);

    // Parses an answer body; never throws.
    static Answer parse(std::string_view body);

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    // Whole numbers only (a JSON number written with a fraction or exponent is not one).
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<Answer> object(std::string_view key) const;
    // An array whose every element is a string.
    std::optional<std::vector<std::string>> strings(std::string_view key) const;
    // An array whose every element is an object.
    std::optional<std::vector<Answer>> objects(std::string_view key) const;

    bool contains(std::string_view key) const;
    bool empty() const { return json_.empty(); }
    // The whole object ({} when empty).
    const nlohmann::json& json() const { return json_; }

  private:
    const nlohmann::json* find(std::string_view key) const;

    nlohmann::json json_ = nlohmann::json::object();
};

}  // namespace API
