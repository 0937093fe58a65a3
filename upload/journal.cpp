#include "upload/journal.h"

#include <cstdio>
#include <map>

namespace Uploader {

FileStamp stampOf(const std::filesystem::path& file) {
    if (const auto identity = API::identityOf(file)) return {*identity, true};
    return {};
}

bool sameFile(const FileStamp& taken, const FileStamp& now) {
    if (now.file.size < 0) return false;
    if (taken.whole) return taken.file == now.file;
    return taken.file.size == now.file.size && taken.file.mtimeNs == now.file.mtimeNs;
}

JournalFile unplanned(std::string_view path, std::string_view relPath) {
    JournalFile file;
    file.path = path;
    file.relPath = relPath;
    file.stamp = stampOf(file.path);
    return file;
}

JournalData freshJournal(const std::vector<Item>& items, const std::string& prefix,
                         const std::string& run) {
    JournalData journal{run, prefix, {}};
    for (const Item& item : items) {
        journal.files.push_back(unplanned(item.file(), item.relPath()));
    }
    return journal;
}

JournalData continued(JournalData earlier, const std::vector<Item>& items) {
    std::map<std::string, int> keyUses;
    for (const JournalFile& file : earlier.files) {
        if (file.key) ++keyUses[*file.key];
    }
    std::map<std::pair<std::string, std::string>, JournalFile*> entries;
    for (JournalFile& file : earlier.files) entries.try_emplace({file.path, file.relPath}, &file);
    JournalData journal{std::move(earlier.run), std::move(earlier.prefix), {}};
    for (const Item& item : items) {
        const auto found = entries.find({item.file(), std::string(item.relPath())});
        if (found == entries.end() || !found->second ||
            (found->second->key && keyUses[*found->second->key] > 1)) {
            journal.files.push_back(unplanned(item.file(), item.relPath()));
            continue;
        }
        journal.files.push_back(std::move(*found->second));
        found->second = nullptr;  // the same file dropped twice is planned afresh the second time
    }
    return journal;
}

Resume resumeOf(const JournalFile& entry, const FileStamp& stamp, double now) {
    if (!entry.key || !sameFile(entry.stamp, stamp)) return Resume::Afresh;
    if (entry.stored) return Resume::Stored;
    if (entry.upload) {
        return entry.stamp.whole && now - entry.upload->started < PART_ADDRESS_SECONDS
                   ? Resume::Continue
                   : Resume::Afresh;
    }
    return now - entry.signedAt < FILE_ADDRESS_SECONDS ? Resume::Check : Resume::Afresh;
}

namespace {

constexpr std::string_view NAME_START = "upload-";
constexpr std::string_view NAME_END = ".json";
// A 64-bit hash takes 16 hexadecimal digits.
constexpr std::size_t HASH_DIGITS = 16;

}  // namespace

std::string journalName(const std::vector<std::filesystem::path>& dropped) {
    // FNV-1a over every path: stable from one build to the next, unlike std::hash.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::filesystem::path& path : dropped) {
        for (unsigned char c : path.string()) hash = (hash ^ c) * 0x100000001b3ULL;
        hash = (hash ^ 0xff) * 0x100000001b3ULL;  // a separator no path holds
    }
    char digits[HASH_DIGITS + 1];
    // Zero padding keeps the length fixed, which isJournalName relies on; a hash of 0x1f is
    // written as fourteen zeros and "1f".
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(NAME_START) + digits + std::string(NAME_END);
}

bool isJournalName(std::string_view name) {
    // The length must be exactly 7 + 16 + 5 = 28, so the substr below always covers just the
    // digits.
    if (name.size() != NAME_START.size() + HASH_DIGITS + NAME_END.size() ||
        !name.starts_with(NAME_START) || !name.ends_with(NAME_END)) {
        return false;
    }
    const std::string_view digits = name.substr(NAME_START.size(), HASH_DIGITS);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The name must be at least as long as ".json", or the subtraction wraps. A 28-character journal
// name grows to 36, so isJournalName refuses the result.
std::string damagedJournalName(const std::string& name) {
    return name.substr(0, name.size() - NAME_END.size()) + ".damaged" + std::string(NAME_END);
}

}  // namespace Uploader
