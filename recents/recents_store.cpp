/*
 * Converts the recent links list to and from JSON and keeps every change to the stored copy under
 * one file lock. Plain reads take no lock: the store's bytes go through decodeRecentsChecked(),
 * which judges each element by itself. A change that builds a new list runs through
 * changeRecents(), which locks, reads strictly, sets damaged text aside, applies a callback,
 * encodes and writes. Clearing takes the same lock but only removes the key.
 */
#include "recents/recents_store.h"

#include "platform/file_lock.h"
#include "platform/xdg.h"
#include "recents/overflowing_numbers.h"

#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// The pointer leads into `object`, so it is good only while that value lives. Null means there is
// no such member.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    auto at = object.find(name);
    return at == object.end() ? nullptr : &*at;
}

std::optional<Recent> decodeOne(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto* name = member(element, "name");
    const auto* url = member(element, "url");
    const auto* when = member(element, "when");
    // The null tests come first, so no missing member is dereferenced. is_number() takes whole
    // numbers too: a "when" of 5 is read as 5.0.
    if (!name || !url || !when || !name->is_string() || !url->is_string() || !when->is_number()) {
        return std::nullopt;
    }
    return Recent{name->get<std::string>(), url->get<std::string>(), when->get<double>()};
}

}  // namespace

DecodedRecents decodeRecentsChecked(std::string_view text) {
    // allow_exceptions=false: a parse failure gives a discarded value rather than a throw. A
    // number no double holds spoils its record only, not the whole text.
    const nlohmann::json root =
        nlohmann::json::parse(overflowingNumbersAsNull(text), nullptr, false);
    DecodedRecents decoded;
    // A discarded parse result is not an array either, so this one test covers broken JSON and a
    // wrong top level.
    if (!root.is_array()) {
        decoded.unreadable = true;
        return decoded;
    }
    decoded.list.reserve(root.size());
    for (const auto& element : root) {
        if (auto recent = decodeOne(element)) {
            decoded.list.push_back(std::move(*recent));
        } else {
            // For [{"name":"a","url":"b","when":1}, 7] the list gets one record and this count
            // ends at 1. A "when" of 1e999 arrives here as null and is counted the same way.
            ++decoded.passedOver;
        }
    }
    return decoded;
}

std::vector<Recent> decodeRecents(std::string_view text) { return decodeRecentsChecked(text).list; }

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
    // dump() checks the encoding of strings by default and throws its own type. Rethrowing gives
    // callers one exception type for any record that cannot be stored.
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
            // Tested before each push, so the list never passes the limit. With 4 new records and
            // 30 current ones, all 4 and the first 26 current ones stay. Records of equal name are
            // not merged.
            if (list.size() == RECENTS_KEEP) return list;
            list.push_back(recent);
        }
    }
    return list;
}

// An absent value and one the store could not read both give an empty list here;
// readStoredRecents() tells them apart, which a change needs before it writes.
std::vector<Recent> loadRecents(const platform::PreferenceStore& store) {
    std::optional<std::string> bytes = store.data(RECENTS_KEY);
    if (!bytes) return {};
    return decodeRecents(*bytes);
}

namespace {

// Every program that changes the list takes the list's lock, so their read-change-write steps
// never interleave.
platform::FileLock listLock(const platform::PreferenceStore& store) {
    // The lock file lies in this folder, so the folder has to be there first, as on a first run.
    platform::ensurePrivateDir(store.folder());
    return platform::FileLock(store.folder() / RECENTS_LOCK, platform::FileLock::Wait::Yes);
}

// Why the stored value at `path`, which is there, cannot be read.
std::error_code unreadableBecause(const std::filesystem::path& path) {
    std::error_code ec;
    // Tested before open(), because opening a folder read-only succeeds and would hide the cause.
    if (std::filesystem::is_directory(path, ec)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    // Opened only to learn errno. A link that leads nowhere fails here with "no such file"; if the
    // open succeeds, the cause is unknown and a general I/O error is reported.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return std::make_error_code(std::errc::io_error);
}

}  // namespace

std::optional<DecodedRecents> readStoredRecents(const platform::PreferenceStore& store) {
    if (std::optional<std::string> bytes = store.data(RECENTS_KEY)) {
        return decodeRecentsChecked(*bytes);
    }
    const std::filesystem::path path = store.folder() / RECENTS_KEY;
    std::error_code ec;
    // symlink_status() does not follow links, so a dangling link counts as a stored value and
    // throws instead of passing for an empty list that a change could write over.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    throw std::filesystem::filesystem_error("the stored recent list cannot be read", path,
                                            ec ? ec : unreadableBecause(path));
}

namespace {

// The stored list for a change, as readStoredRecents() reads it. A value that is damaged, as a
// whole or in some records, is copied to RECENTS_DAMAGED_KEY first, and said in `keptAside`
// once the copy is there: the change writes the records that could be read.
std::vector<Recent> readForChange(platform::PreferenceStore& store,
                                  std::optional<DecodedRecents>* keptAside) {
    std::optional<DecodedRecents> decoded = readStoredRecents(store);
    if (!decoded) return {};
    if (decoded->unreadable || decoded->passedOver > 0) {
        // The raw text is copied, not the decoded records, so the elements passed over survive in
        // it. If this throws, `keptAside` stays untouched and the list is not written.
        store.set(RECENTS_DAMAGED_KEY, *store.data(RECENTS_KEY));
        if (keptAside) *keptAside = *decoded;
    }
    return std::move(decoded->list);
}

// `change` gets the stored records and returns the whole new list. The lock is a local taken
// before the read and held until return, so the write rests on what was just read. encodeRecents()
// runs before set(), so a record that cannot be stored throws with the old value still in place.
template <typename Change>
std::vector<Recent> changeRecents(platform::PreferenceStore& store, Change change,
                                  std::optional<DecodedRecents>* keptAside = nullptr) {
    const platform::FileLock lock = listLock(store);
    std::vector<Recent> list = change(readForChange(store, keptAside));
    store.set(RECENTS_KEY, encodeRecents(list));
    return list;
}

}  // namespace

void saveRecents(platform::PreferenceStore& store, const std::vector<Recent>& list) {
    // The stored records are ignored but still read, so an unreadable value stops this change too
    // and a damaged one is copied first.
    changeRecents(store, [&list](const std::vector<Recent>&) { return list; });
}

std::vector<Recent> storeRecents(platform::PreferenceStore& store, const std::vector<Recent>& batch,
                                 std::optional<DecodedRecents>* keptAside) {
    return changeRecents(
        store, [&batch](const std::vector<Recent>& stored) { return addRecents(batch, stored); },
        keptAside);
}

std::vector<Recent> renewRecent(platform::PreferenceStore& store, const std::string& name,
                                const std::string& url, double when) {
    return changeRecents(store, [&](std::vector<Recent> stored) {
        for (Recent& recent : stored) {
            // The loop goes on after a match, since several records may share a name. With no
            // match the list is written back with the same records.
            if (recent.name != name) continue;
            recent.url = url;
            recent.when = when;
        }
        return stored;
    });
}

void clearRecents(platform::PreferenceStore& store) {
    const platform::FileLock lock = listLock(store);
    store.remove(RECENTS_KEY);
}

bool recentExpired(const Recent& recent, double now, int days) {
    // The limit itself counts as expired: with `when` 1000 and 7 days (604800 seconds), the link
    // has run out from 605800 on. The double factor keeps the product out of int arithmetic.
    return now - recent.when >= days * 86400.0;
}

std::vector<std::size_t> expiredRecords(const std::vector<Recent>& recents, double now, int days) {
    std::vector<std::size_t> expired;
    for (std::size_t i = 0; i < recents.size(); ++i) {
        // Only positions already picked are compared. For a (expired), b (fresh), a (expired) the
        // result is {0}; a fresh record does not hide an older expired one of its name.
        const bool named = std::any_of(expired.begin(), expired.end(), [&](std::size_t at) {
            return recents[at].name == recents[i].name;
        });
        if (!named && recentExpired(recents[i], now, days)) expired.push_back(i);
    }
    return expired;
}
