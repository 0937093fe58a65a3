#include "upload/journal_log.h"

#include <nlohmann/json.hpp>

#include <vector>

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

// The names of the changes in the log, by JournalChange::Kind.
constexpr const char* ENTRY = "entry";
constexpr const char* SIGNED = "signed";
constexpr const char* PART = "part";
constexpr const char* STORED = "stored";

std::optional<JournalChange> parseChange(const std::string& line) {
    const json in = json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return std::nullopt;
    try {
        JournalChange change;
        const std::string kind = in.at("change").get<std::string>();
        change.file = in.at("file").get<std::size_t>();
        if (kind == ENTRY) {
            change.kind = JournalChange::Kind::Entry;
            change.entry = parseFile(in);
        } else if (kind == SIGNED) {
            change.kind = JournalChange::Kind::Signed;
            change.key = in.at("key").get<std::string>();
            change.signedAt = in.at("signedAt").get<double>();
        } else if (kind == PART) {
            change.kind = JournalChange::Kind::Part;
            change.part = in.at("part").get<std::size_t>();
            change.etag = in.at("etag").get<std::string>();
        } else if (kind == STORED) {
            change.kind = JournalChange::Kind::Stored;
            change.key = in.at("key").get<std::string>();
        } else {
            return std::nullopt;
        }
        return change;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string line(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// A journal of an earlier version: one object with every entry.
JournalData parseWhole(const json& in) {
    JournalData journal{in.at("run").get<std::string>(), in.at("prefix").get<std::string>(), {}};
    for (const json& file : in.at("files")) journal.files.push_back(parseFile(file));
    return journal;
}

}  // namespace

bool applyChange(JournalFile& file, const JournalChange& change) {
    switch (change.kind) {
        case JournalChange::Kind::Entry:
            file = change.entry;
            return true;
        case JournalChange::Kind::Signed:
            file.key = change.key;
            file.signedAt = change.signedAt;
            return true;
        case JournalChange::Kind::Part:
            if (!file.upload || change.part >= file.upload->etags.size()) return false;
            file.upload->etags[change.part] = change.etag;
            return true;
        case JournalChange::Kind::Stored:
            file.key = change.key;
            file.stored = true;
            file.upload.reset();
            return true;
    }
    return false;
}

std::string changeLine(const JournalChange& change) {
    json out;
    switch (change.kind) {
        case JournalChange::Kind::Entry:
            out = fileJson(change.entry);
            out["change"] = ENTRY;
            break;
        case JournalChange::Kind::Signed:
            out = {{"change", SIGNED}, {"key", change.key}, {"signedAt", change.signedAt}};
            break;
        case JournalChange::Kind::Part:
            out = {{"change", PART}, {"part", change.part}, {"etag", change.etag}};
            break;
        case JournalChange::Kind::Stored:
            out = {{"change", STORED}, {"key", change.key}};
            break;
    }
    out["file"] = change.file;
    return line(out);
}

void writeJournal(const std::string& run, const std::string& prefix, std::size_t files,
                  const std::function<JournalFile(std::size_t)>& entry,
                  const std::function<void(std::string_view)>& write) {
    write(line({{"run", run}, {"prefix", prefix}, {"files", files}}));
    JournalChange change;
    for (std::size_t i = 0; i < files; ++i) {
        change.file = i;
        change.entry = entry(i);
        write(changeLine(change));
    }
}

std::string journalText(const JournalData& journal) {
    std::string text;
    writeJournal(
        journal.run, journal.prefix, journal.files.size(),
        [&journal](std::size_t i) { return journal.files[i]; },
        [&text](std::string_view line) { text += line; });
    return text;
}

std::optional<JournalData> readJournal(const NextLine& next) {
    std::string text;
    bool ended = false;
    if (!next(text, ended)) return std::nullopt;
    const json head = json::parse(text, nullptr, false);
    if (head.is_discarded() || !head.is_object()) return std::nullopt;
    JournalData journal;
    try {
        if (head.contains("files") && head.at("files").is_array()) {
            if (next(text, ended)) return std::nullopt;
            return parseWhole(head);
        }
        journal.run = head.at("run").get<std::string>();
        journal.prefix = head.at("prefix").get<std::string>();
        journal.files.resize(head.at("files").get<std::size_t>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ended) return std::nullopt;
    std::vector<bool> entered(journal.files.size());
    bool damaged = false;  // the line before could not be read, which only the last may be
    while (next(text, ended)) {
        if (damaged) return std::nullopt;
        const auto change = ended ? parseChange(text) : std::nullopt;
        if (!change) {
            damaged = true;
            continue;
        }
        const bool entry = change->kind == JournalChange::Kind::Entry;
        if (change->file >= entered.size() || (!entry && !entered[change->file]) ||
            !applyChange(journal.files[change->file], *change)) {
            return std::nullopt;
        }
        if (entry) entered[change->file] = true;
    }
    for (bool is : entered) {
        if (!is) return std::nullopt;
    }
    return journal;
}

std::optional<JournalData> parseJournal(std::string_view text) {
    std::size_t at = 0;
    return readJournal([&](std::string& line, bool& ended) {
        if (at >= text.size()) return false;
        const std::size_t end = text.find('\n', at);
        ended = end != std::string_view::npos;
        line = text.substr(at, ended ? end - at : std::string_view::npos);
        at = ended ? end + 1 : text.size();
        return true;
    });
}

}  // namespace Uploader
