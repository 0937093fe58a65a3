#include "upload/journal.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

namespace Uploader {
namespace {

using nlohmann::json;

json uploadJson(const JournalUpload& upload) {
    return {{"uploadId", upload.uploadId},
            {"urls", upload.urls},
            {"etags", upload.etags},
            {"started", upload.started},
            {"digest", upload.digest}};
}

json fileJson(const JournalFile& file) {
    const API::FileIdentity& identity = file.stamp.file;
    json out = {{"path", file.path},
                {"relPath", file.relPath},
                {"size", identity.size},
                {"mtimeNs", identity.mtimeNs},
                {"stored", file.stored}};
    if (file.stamp.whole) {
        out["device"] = identity.device;
        out["inode"] = identity.inode;
        out["ctimeNs"] = identity.ctimeNs;
    }
    if (file.key) {
        out["key"] = *file.key;
        out["signedAt"] = file.signedAt;
    }
    if (file.upload) out["upload"] = uploadJson(*file.upload);
    return out;
}

// The parsers throw json exceptions for a member that is missing or of another type.
JournalUpload parseUpload(const json& in) {
    JournalUpload upload{in.at("uploadId").get<std::string>(),
                         in.at("urls").get<std::vector<std::string>>(),
                         in.at("etags").get<std::vector<std::string>>(),
                         in.at("started").get<double>(), in.value("digest", std::string())};
    if (upload.etags.size() != upload.urls.size()) throw std::out_of_range("etags");
    return upload;
}

JournalFile parseFile(const json& in) {
    JournalFile file;
    file.path = in.at("path").get<std::string>();
    file.relPath = in.at("relPath").get<std::string>();
    API::FileIdentity& identity = file.stamp.file;
    identity.size = in.at("size").get<std::int64_t>();
    identity.mtimeNs = in.at("mtimeNs").get<std::int64_t>();
    file.stamp.whole = in.contains("inode");
    if (file.stamp.whole) {
        identity.device = in.at("device").get<std::uint64_t>();
        identity.inode = in.at("inode").get<std::uint64_t>();
        identity.ctimeNs = in.at("ctimeNs").get<std::int64_t>();
    }
    file.stored = in.at("stored").get<bool>();
    if (in.contains("key")) {
        file.key = in.at("key").get<std::string>();
        file.signedAt = in.at("signedAt").get<double>();
    }
    if (in.contains("upload")) file.upload = parseUpload(in.at("upload"));
    if (file.stored && !file.key) throw std::out_of_range("key");
    return file;
}

}  // namespace

FileStamp stampOf(const std::filesystem::path& file) {
    if (const auto identity = API::identityOf(file)) return {*identity, true};
    return {};
}

bool sameFile(const FileStamp& taken, const FileStamp& now) {
    if (now.file.size < 0) return false;
    if (taken.whole) return taken.file == now.file;
    return taken.file.size == now.file.size && taken.file.mtimeNs == now.file.mtimeNs;
}

std::string journalText(const JournalData& journal) {
    json files = json::array();
    for (const JournalFile& file : journal.files) files.push_back(fileJson(file));
    // A local path need not be UTF-8: its bad bytes are written as U+FFFD, so such a file is
    // not found again by the next run and is sent afresh (under the key held for the run).
    return json{{"run", journal.run}, {"prefix", journal.prefix}, {"files", files}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

std::optional<JournalData> parseJournal(std::string_view text) {
    const json in = json::parse(text, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return std::nullopt;
    try {
        JournalData journal{
            in.at("run").get<std::string>(), in.at("prefix").get<std::string>(), {}};
        for (const json& file : in.at("files")) journal.files.push_back(parseFile(file));
        return journal;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JournalFile unplanned(const std::string& path, const std::string& relPath) {
    JournalFile file;
    file.path = path;
    file.relPath = relPath;
    file.stamp = stampOf(path);
    return file;
}

JournalData freshJournal(const std::vector<Item>& items, const std::string& prefix,
                         const std::string& run) {
    JournalData journal{run, prefix, {}};
    for (const Item& item : items) {
        journal.files.push_back(unplanned(item.file.string(), item.relPath));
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
        const auto found = entries.find({item.file.string(), item.relPath});
        if (found == entries.end() || !found->second ||
            (found->second->key && keyUses[*found->second->key] > 1)) {
            journal.files.push_back(unplanned(item.file.string(), item.relPath));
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
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(NAME_START) + digits + std::string(NAME_END);
}

bool isJournalName(std::string_view name) {
    if (name.size() != NAME_START.size() + HASH_DIGITS + NAME_END.size() ||
        !name.starts_with(NAME_START) || !name.ends_with(NAME_END)) {
        return false;
    }
    const std::string_view digits = name.substr(NAME_START.size(), HASH_DIGITS);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string damagedJournalName(const std::string& name) {
    return name.substr(0, name.size() - NAME_END.size()) + ".damaged" + std::string(NAME_END);
}

}  // namespace Uploader
