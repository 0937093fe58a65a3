#pragma once

#include "platform/preferences.h"
#include "recents/recent.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The recent links list, newest first, and its stored form: a compact JSON array of objects
// {"name":…,"url":…,"when":…} kept in the preference store under RECENTS_KEY.

// How many records the add rule keeps.
inline constexpr std::size_t RECENTS_KEEP = 30;
// The preference key holding the stored list.
inline constexpr const char* RECENTS_KEY = "recents";

// Reads a stored list. Strict: text that is not JSON, a top level that is not an array, or any
// element that is not an object with a string "name", a string "url" and a number "when" makes
// the whole list empty. Blanks, member order, escapes, number forms and extra members are free.
std::vector<Recent> decodeRecents(std::string_view text);

// The stored form of `list`: compact JSON, members in the order "name", "url", "when", with
// "when" written in the shortest form that reads back as the same double. Throws
// std::invalid_argument when a record cannot be stored (a "when" that is not finite, a text
// that is not UTF-8).
std::string encodeRecents(const std::vector<Recent>& list);

// The batch in its order, then the current list, cut to the first RECENTS_KEEP records.
std::vector<Recent> addRecents(const std::vector<Recent>& batch,
                               const std::vector<Recent>& current);

// The stored list; empty when nothing is stored or the stored text is damaged. Never writes.
std::vector<Recent> loadRecents(const platform::PreferenceStore& store);

// Stores the whole list, replacing any earlier value. Throws as encodeRecents() and
// PreferenceStore::set() do; the earlier value is then left as it was.
void saveRecents(platform::PreferenceStore& store, const std::vector<Recent>& list);

// Removes the stored list (the key, not an empty array).
void clearRecents(platform::PreferenceStore& store);
