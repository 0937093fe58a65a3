#include "recents/recents_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The stored form is damaged as a whole as soon as one element is.
struct Damaged {};

const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    auto at = object.find(name);
    if (at == object.end()) throw Damaged{};
    return *at;
}

Recent decodeOne(const nlohmann::json& element) {
    if (!element.is_object()) throw Damaged{};
    const auto& name = member(element, "name");
    const auto& url = member(element, "url");
    const auto& when = member(element, "when");
    if (!name.is_string() || !url.is_string() || !when.is_number()) throw Damaged{};
    return Recent{name.get<std::string>(), url.get<std::string>(), when.get<double>()};
}

}  // namespace

std::vector<Recent> decodeRecents(std::string_view text) {
    // allow_exceptions=false: a parse failure gives a discarded value rather than a throw.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_array()) return {};
    std::vector<Recent> list;
    list.reserve(root.size());
    try {
        for (const auto& element : root) list.push_back(decodeOne(element));
    } catch (const Damaged&) {
        return {};
    }
    return list;
}

std::string encodeRecents(const std::vector<Recent>& list) {
    // ordered_json keeps the members in insertion order; plain json would sort them.
    nlohmann::ordered_json root = nlohmann::ordered_json::array();
    for (const auto& recent : list) {
        // JSON has no form for these; writing them as null would damage the whole stored list.
        if (!std::isfinite(recent.when)) {
            throw std::invalid_argument("a recent link's time is not a finite number");
        }
        nlohmann::ordered_json element = nlohmann::ordered_json::object();
        element["name"] = recent.name;
        element["url"] = recent.url;
        element["when"] = recent.when;
        root.push_back(std::move(element));
    }
    try {
        return root.dump();
    } catch (const nlohmann::json::type_error& error) {
        throw std::invalid_argument(std::string("a recent link is not valid UTF-8: ") +
                                    error.what());
    }
}

std::vector<Recent> addRecents(const std::vector<Recent>& batch,
                               const std::vector<Recent>& current) {
    std::vector<Recent> list;
    list.reserve(std::min(RECENTS_KEEP, batch.size() + current.size()));
    for (const auto* part : {&batch, &current}) {
        for (const auto& recent : *part) {
            if (list.size() == RECENTS_KEEP) return list;
            list.push_back(recent);
        }
    }
    return list;
}

std::vector<Recent> loadRecents(const platform::PreferenceStore& store) {
    std::optional<std::string> bytes = store.data(RECENTS_KEY);
    if (!bytes) return {};
    return decodeRecents(*bytes);
}

void saveRecents(platform::PreferenceStore& store, const std::vector<Recent>& list) {
    store.set(RECENTS_KEY, encodeRecents(list));
}

void clearRecents(platform::PreferenceStore& store) { store.remove(RECENTS_KEY); }
