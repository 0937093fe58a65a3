#pragma once

#include "platform/preferences.h"
#include "recents/recent.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The recent links list, newest first, and its stored form: a compact JSON array of objects
// {"name":…,"url":…,"when":…} kept in the preference store under RECENTS_KEY.

// How many records the add rule keeps.
inline constexpr std::size_t RECENTS_KEEP = 30;
// The preference key holding the stored list.
inline constexpr const char* RECENTS_KEY = "recents";
// The file beside the stored list that every program changing the list locks.
inline constexpr const char* RECENTS_LOCK = "recents.lock";

// Where a stored list that could not be read whole is copied before a change writes over it.
inline constexpr const char* RECENTS_DAMAGED_KEY = "recents.damaged";

// A stored list as read: the records that could be read, in their order, and what could not.
struct DecodedRecents {
    std::vector<Recent> list;
    // Elements passed over: not an object with a string "name", a string "url" and a number
    // "when".
    std::size_t passedOver = 0;
    // The text is not JSON, or its top level not an array: nothing could be read.
    bool unreadable = false;
};

// Reads a stored list. Blanks, member order, escapes, number forms and extra members are free;
// an element of another shape is passed over, the others are kept.
DecodedRecents decodeRecentsChecked(std::string_view text);
// The records decodeRecentsChecked() reads.
std::vector<Recent> decodeRecents(std::string_view text);

// The stored form of `list`: compact JSON, members in the order "name", "url", "when", with
// "when" written in the shortest form that reads back as the same double. Throws
// std::invalid_argument when a record cannot be stored (a "when" that is not finite, a text
// that is not UTF-8).
std::string encodeRecents(const std::vector<Recent>& list);

// The batch in its order, then the current list, cut to the first RECENTS_KEEP records.
std::vector<Recent> addRecents(const std::vector<Recent>& batch,
                               const std::vector<Recent>& current);

// The stored list: the records that can be read; empty when nothing is stored or the stored
// value cannot be read. Never writes.
std::vector<Recent> loadRecents(const platform::PreferenceStore& store);

// The stored list as read, or none when nothing is stored. Throws
// std::filesystem::filesystem_error, naming the cause, when a stored value is there but cannot be
// read (not readable, a folder, a link that leads nowhere). Never writes.
std::optional<DecodedRecents> readStoredRecents(const platform::PreferenceStore& store);

// Every change below is one step shared by every program that keeps this list (the tray and
// the command line): it takes an exclusive lock on a file beside the stored list, reads the
// stored list again, applies the change to what it read and writes the result back atomically.
// So two programs changing the list at once both keep their records. Each returns the stored
// list as it now is.
//
// A stored list that exists but cannot be read is never replaced: the change then throws
// std::filesystem::filesystem_error, naming the cause, and leaves it as it was. A damaged stored
// text counts as the records that could be read, as loadRecents() reads it, and is copied under
// RECENTS_DAMAGED_KEY before the change is written. Other failures throw as encodeRecents() and
// PreferenceStore::set() do, with the stored value left as it was.

// Replaces the whole stored list with `list`.
void saveRecents(platform::PreferenceStore& store, const std::vector<Recent>& list);

// Adds the batch in front of the stored list (addRecents()). `keptAside`, when given, is set to
// the damaged list as read once it has been copied under RECENTS_DAMAGED_KEY.
std::vector<Recent> storeRecents(platform::PreferenceStore& store, const std::vector<Recent>& batch,
                                 std::optional<DecodedRecents>* keptAside = nullptr);

// Gives every stored record of the object key `name` a new link made at `when`, keeping its
// place in the list. Records of other keys stay as they are.
std::vector<Recent> renewRecent(platform::PreferenceStore& store, const std::string& name,
                                const std::string& url, double when);

// Removes the stored list (the key, not an empty array).
void clearRecents(platform::PreferenceStore& store);

// True when the record's link, made `days` days long, has run out at `now` (seconds since
// 2001-01-01 00:00:00 UTC, like Recent::when).
bool recentExpired(const Recent& recent, double now, int days);

// The positions of the records whose links have run out at `now`, in list order, one per name:
// a fresh link replaces every record of its name.
std::vector<std::size_t> expiredRecords(const std::vector<Recent>& recents, double now, int days);
