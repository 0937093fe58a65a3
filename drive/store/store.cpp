/*
 * Keeps objects and unfinished multipart uploads as files on disk, with maps of both in memory
 * that are rebuilt from those files at construction. reserveKey holds a free key for a file to
 * come. Bytes then arrive whole through storeObject, or in parts through startUpload, storePart
 * and completeUpload; both ways end in commit, which writes the files and makes the key findable.
 * One mutex guards the maps, while joining parts and deleting folders run outside it, with an
 * upload's completing flag keeping others away meanwhile. sweep clears uploads and key holds that
 * have run out.
 */
#include "drive/store/store.h"

#include "drive/auth/sodium_init.h"
#include "drive/drive_error.h"
#include "drive/encoding.h"
#include "drive/limits.h"
#include "drive/store/keys.h"
#include "platform/atomic_file.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace drive {
namespace fs = std::filesystem;
namespace {

constexpr const char* UPLOAD_FILE = "upload.json";

// A file that cannot be opened, is not JSON or holds something other than an object gives nullopt:
// the parser is told not to throw and returns a discarded value instead.
std::optional<nlohmann::json> readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    auto data = nlohmann::json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
}

// Exactly 32 lower-case hex digits. Object and upload ids have this form, and so do the MD5 ETags
// of parts, so completeUpload uses the same test for those.
bool isId(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// An ETag as the client sends it back: quoted as we gave it, or bare.
std::string bareEtag(std::string etag) {
    // The size test matters for a lone quote character, which is both front and back but no pair.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
        etag = etag.substr(1, etag.size() - 2);
    }
    return etag;
}

// With the digest in the name, a part sent again with other bytes gets a second file instead of
// replacing the first, and the ETag listed at completion picks between them.
std::string partName(std::int64_t part, const std::string& etag) {
    return std::to_string(part) + "-" + etag;
}

// Tells a part that arrived with another digest from one that never came. The dash in the prefix
// keeps part 1 from matching the files of part 12. A folder that cannot be read counts as having
// no part.
bool hasPartFile(const fs::path& dir, std::int64_t part) {
    std::string prefix = std::to_string(part) + "-";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        if (entry.path().filename().string().starts_with(prefix)) return true;
    }
    return false;
}

// Turns file system errors into answers for the client: 507 for a full disk, 500 for the rest.
// Other exceptions, such as the one dump throws for text that is not UTF-8, pass through
// unchanged, so callers clean up with catch (...).
void writeMetadata(const fs::path& file, const nlohmann::json& data) {
    try {
        platform::writeFileAtomically(file, data.dump());
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::no_space_on_device) {
            throw DriveError(507, "The drive is out of disk space");
        }
        throw DriveError(500, "Could not store the file's details");
    }
}

}  // namespace

// Sixteen random bytes written as hex give the 32 digits that isId looks for when the folders are
// read again.
std::string randomId() {
    ensureSodium();
    std::string bytes(16, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return hex(bytes);
}

ObjectStore::ObjectStore(fs::path dataDir, const platform::Clock& clock)
    : clock_(clock),
      objects_(dataDir / "objects"),
      uploads_(dataDir / "uploads"),
      temps_(dataDir / "tmp") {
    // Both folders must exist before loading, since iterating over a missing one throws.
    fs::create_directories(objects_);
    fs::create_directories(uploads_);
    loadObjects();
    loadUploads();
}

void ObjectStore::loadObjects() {
    std::set<std::string> described;
    for (const auto& entry : fs::directory_iterator(objects_)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".json") || !isId(name.substr(0, name.size() - 5))) continue;
        std::string id = name.substr(0, 32);
        // Noted before the details are read, so bytes whose details turn out unreadable are not
        // taken for orphans and removed below.
        described.insert(id);
        auto data = readJson(entry.path());
        if (!data || !fs::is_regular_file(objects_ / id)) continue;
        ObjectInfo info;
        info.id = id;
        info.key = data->value("key", "");
        info.contentType = data->value("contentType", "application/octet-stream");
        info.etag = data->value("etag", "");
        info.size = data->value("size", std::int64_t{0});
        info.stored = data->value("stored", 0.0);
        // When two objects claim one key, the first one met is kept in the map; the other's files
        // stay on disk.
        if (keyProblem(info.key) || byKey_.contains(info.key)) continue;
        byKey_.emplace(info.key, std::move(info));
    }
    // Bytes without details were never acknowledged: the drive stopped while storing them.
    // The same goes for details half-written.
    for (const auto& entry : fs::directory_iterator(objects_)) {
        std::string name = entry.path().filename().string();
        bool orphanBytes = isId(name) && !described.contains(name);
        // The id takes 32 characters and ".json." six, so a name longer than 38 has a suffix after
        // them, as a temporary file beside the details would.
        bool halfWritten = name.size() > 38 && isId(name.substr(0, 32)) &&
                           name.substr(32, 6) == ".json." && entry.is_regular_file();
        if (orphanBytes || halfWritten) fs::remove(entry.path());
    }
}

// Brings back each upload whose details are usable and deletes every other entry of the folder. An
// absent part count reads as 0, which the range check refuses.
void ObjectStore::loadUploads() {
    for (const auto& entry : fs::directory_iterator(uploads_)) {
        std::string id = entry.path().filename().string();
        auto data = isId(id) ? readJson(entry.path() / UPLOAD_FILE) : std::nullopt;
        Upload upload;
        if (data) {
            upload.key = data->value("key", "");
            upload.contentType = data->value("contentType", "application/octet-stream");
            upload.parts = data->value("parts", std::int64_t{0});
            upload.created = data->value("created", 0.0);
            upload.run = data->value("run", "");
        }
        if (!data || keyProblem(upload.key) || upload.parts < 1 || upload.parts > PARTS_MAX) {
            fs::remove_all(entry.path());
            continue;
        }
        // Counted from the time the upload began, so a restart does not prolong the hold on its
        // key.
        reservedUntil_[upload.key] = {upload.created + STALE_UPLOAD_SECONDS, upload.run};
        uploadsById_.emplace(id, std::move(upload));
    }
}

// Call with mutex_ held. A stored object always takes its key, whichever run asks. A hold counts
// until its time is reached, and not against the run that made it; holds made without a run block
// everyone, including other callers without one.
bool ObjectStore::taken(const std::string& key, double now, const std::string& run) const {
    if (byKey_.contains(key)) return true;
    auto it = reservedUntil_.find(key);
    if (it == reservedUntil_.end() || it->second.until <= now) return false;
    return run.empty() || it->second.run != run;
}

// Tries the wanted name, then its numbered forms from 2 up to NUMBERED_NAMES_MAX, and holds the
// first free one. Search and hold happen under one lock, so two callers cannot get the same free
// key. Takes mutex_ itself, so callers must not hold it.
std::string ObjectStore::reserveKey(const std::string& wanted, double seconds,
                                    const std::string& run) {
    if (auto problem = keyProblem(wanted)) {
        throw DriveError(400, "Bad name " + quotedKey(wanted) + ": " + *problem);
    }
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    for (int n = 1; n <= NUMBERED_NAMES_MAX; ++n) {
        std::string key = n == 1 ? wanted : numberedKey(wanted, n);
        // The numbered form is a different name from the one checked above, so it has to pass the
        // rules too.
        if (auto problem = keyProblem(key)) {
            throw DriveError(400, "Bad name " + quotedKey(key) + ": " + *problem);
        }
        if (!taken(key, now, run)) {
            // A run that asks again for its own key comes through here as well, which renews the
            // hold from now.
            reservedUntil_[key] = {now + seconds, run};
            return key;
        }
    }
    throw DriveError(409, "Too many files are named " + quotedKey(wanted));
}

std::optional<ObjectInfo> ObjectStore::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    return it->second;
}

// Walks the sorted map from the prefix, or from just past `after`. With prefix "a/" and folders
// on, the keys a/b/1, a/b/2 and a/c give the folder a/b/ and the object a/c, two entries towards
// the limit.
ObjectPage ObjectStore::list(const std::string& prefix, bool folders, const std::string& after,
                             std::size_t limit) const {
    ObjectPage page;
    std::lock_guard lock(mutex_);
    auto it = byKey_.lower_bound(prefix);
    if (after > prefix) {
        it = byKey_.upper_bound(after);
        // After a folder, its keys come next in key order: they were all on earlier pages.
        if (after.ends_with('/')) {
            while (it != byKey_.end() && it->first.starts_with(after)) ++it;
        }
    }
    std::size_t count = 0;
    std::string last;
    while (it != byKey_.end() && it->first.starts_with(prefix)) {
        // Tested only while another matching key remains, so a last page that is exactly full
        // still leaves `next` empty.
        if (count == limit) {
            page.next = last;
            break;
        }
        // The search starts behind the prefix, so slashes within the prefix itself do not make a
        // folder.
        std::size_t slash = folders ? it->first.find('/', prefix.size()) : std::string::npos;
        if (slash != std::string::npos) {
            std::string folder = it->first.substr(0, slash + 1);
            while (it != byKey_.end() && it->first.starts_with(folder)) ++it;
            page.folders.push_back(folder);
            last = folder;
        } else {
            page.objects.push_back(it->second);
            last = it->first;
            ++it;
        }
        ++count;
    }
    return page;
}

// The key is free as soon as the map entry goes. Deleting the files after the lock is harmless to
// a new object under that key, because files are named by id, not by key.
void ObjectStore::remove(const std::string& key) {
    ObjectInfo object;
    {
        std::lock_guard lock(mutex_);
        auto it = byKey_.find(key);
        if (it == byKey_.end()) throw DriveError(404, "No such file");
        object = it->second;
        byKey_.erase(it);
    }
    // Details first: bytes left without them by a crash are removed at the next start.
    std::error_code ignored;
    fs::remove(objects_ / (object.id + ".json"), ignored);
    fs::remove(objects_ / object.id, ignored);
}

fs::path ObjectStore::bytesOf(const ObjectInfo& object) const { return objects_ / object.id; }

// commit needs the lock already held, so it is taken here. The ETag of an object sent whole is the
// MD5 of its bytes.
ObjectInfo ObjectStore::storeObject(BodyFile& body, const std::string& key,
                                    const std::string& contentType) {
    std::lock_guard lock(mutex_);
    return commit(body, key, contentType, body.md5());
}

// Call with mutex_ held. Never replaces an object: a key already stored gives 409. The bytes are
// put in place before the details, so a stop in between leaves only bytes that loadObjects
// removes, and the maps change only once both files are written.
ObjectInfo ObjectStore::commit(BodyFile& body, const std::string& key,
                               const std::string& contentType, const std::string& etag) {
    if (byKey_.contains(key)) {
        throw DriveError(409, "A file is already stored as " + quotedKey(key));
    }
    ObjectInfo info{key, randomId(), contentType, etag, body.size(), clock_.now()};
    if (!body.linkTo(objects_ / info.id)) throw DriveError(500, "Could not store the file");
    try {
        writeMetadata(objects_ / (info.id + ".json"), {{"key", info.key},
                                                       {"contentType", info.contentType},
                                                       {"etag", info.etag},
                                                       {"size", info.size},
                                                       {"stored", info.stored}});
    } catch (...) {
        // Without details the bytes would be unreachable, so they go before the error is passed
        // on.
        fs::remove(objects_ / info.id);
        throw;
    }
    reservedUntil_.erase(key);
    byKey_.emplace(key, info);
    return info;
}

StartedUpload ObjectStore::startUpload(const std::string& wantedKey, const std::string& contentType,
                                       std::int64_t parts, const std::string& run) {
    if (parts < 1 || parts > PARTS_MAX) {
        throw DriveError(400, "An upload has from 1 to " + std::to_string(PARTS_MAX) + " parts");
    }
    std::string key = reserveKey(wantedKey, STALE_UPLOAD_SECONDS, run);
    // The run may have been given the key of its own earlier upload again; that upload is dropped
    // so that only the new one can fill the key.
    if (!run.empty()) dropUploadsOf(run, key);
    std::string id = randomId();
    Upload upload{key, contentType, parts, clock_.now(), false, run};
    try {
        // The folder and its details are written before the upload enters the map, so no part can
        // be accepted for it before it has a place to go.
        fs::create_directory(uploadDir(id));
        writeMetadata(uploadDir(id) / UPLOAD_FILE, {{"key", key},
                                                    {"contentType", contentType},
                                                    {"parts", parts},
                                                    {"created", upload.created},
                                                    {"run", run}});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(uploadDir(id), ignored);
        std::lock_guard lock(mutex_);
        reservedUntil_.erase(key);
        throw;
    }
    std::lock_guard lock(mutex_);
    uploadsById_.emplace(id, std::move(upload));
    return {id, key};
}

// Takes mutex_ itself, so call it without the lock. An upload being completed is spared, because
// its part files are being read.
void ObjectStore::dropUploadsOf(const std::string& run, const std::string& key) {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = uploadsById_.begin(); it != uploadsById_.end();) {
            const Upload& upload = it->second;
            if (upload.run == run && upload.key == key && !upload.completing) {
                dropped.push_back(it->first);
                it = uploadsById_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::error_code ignored;
    for (const std::string& id : dropped) fs::remove_all(uploadDir(id), ignored);
}

// Makes the same checks as storePart without needing a body. The answer holds only for the moment,
// as the lock is released on return, which is why storePart checks again.
void ObjectStore::checkPart(const std::string& uploadId, std::int64_t part) const {
    std::lock_guard lock(mutex_);
    auto it = uploadsById_.find(uploadId);
    if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
    if (it->second.completing) throw DriveError(409, "The upload is being completed");
    if (part < 1 || part > it->second.parts) throw DriveError(404, "No such part");
}

std::string ObjectStore::storePart(const std::string& uploadId, std::int64_t part, BodyFile& body) {
    std::lock_guard lock(mutex_);
    // Under the lock, so that an abort or a completion cannot pass between check and rename.
    auto it = uploadsById_.find(uploadId);
    if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
    if (it->second.completing) throw DriveError(409, "The upload is being completed");
    if (part < 1 || part > it->second.parts) throw DriveError(404, "No such part");
    body.renameTo(uploadDir(uploadId) / partName(part, body.md5()));
    return body.md5();
}

// Works in three steps: check the list and mark the upload under the lock, join the parts without
// it, then commit under the lock again. A failure in a later step takes the mark off, so the
// client can try again with its parts still there.
ObjectInfo ObjectStore::completeUpload(const std::string& uploadId, const std::string& key,
                                       const std::vector<PartEtag>& parts) {
    Upload upload;
    std::vector<fs::path> files;
    std::string digests;
    {
        std::lock_guard lock(mutex_);
        auto it = uploadsById_.find(uploadId);
        if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
        if (it->second.key != key) throw DriveError(400, "The key does not belong to this upload");
        if (it->second.completing) throw DriveError(409, "The upload is being completed");
        upload = it->second;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].number <= parts[i - 1].number) {
                throw DriveError(400, "The parts must be listed in order");
            }
        }
        // For a three-part upload, the list 1, 3 stops here with part 2 missing, while 1, 2 passes
        // and is caught by the count below. An empty list reports part 1.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            auto expected = static_cast<std::int64_t>(i + 1);
            if (parts[i].number != expected) {
                throw DriveError(400, "Part " + std::to_string(expected) + " is missing");
            }
        }
        if (static_cast<std::int64_t>(parts.size()) < upload.parts) {
            throw DriveError(400, "Part " + std::to_string(parts.size() + 1) + " is missing");
        }
        if (static_cast<std::int64_t>(parts.size()) > upload.parts) {
            throw DriveError(400, "The upload has " + std::to_string(upload.parts) + " parts");
        }
        for (const PartEtag& part : parts) {
            std::string etag = bareEtag(part.etag);
            fs::path file = uploadDir(uploadId) / partName(part.number, etag);
            std::string number = std::to_string(part.number);
            // The isId test comes first, so only a 32-digit ETag is looked up on disk, and the
            // digit pairs below are known to be valid hex.
            if (!isId(etag) || !fs::is_regular_file(file)) {
                if (hasPartFile(uploadDir(uploadId), part.number)) {
                    throw DriveError(400, "Part " + number + " does not match its ETag");
                }
                throw DriveError(400, "Part " + number + " is missing");
            }
            files.push_back(file);
            // Each part adds its MD5 as 16 raw bytes, not as text: the pair "0f" becomes one byte
            // of value 15. Three parts give 48 bytes, whose MD5 followed by "-3" is the object's
            // ETag.
            digests += std::string(16, '\0');
            for (std::size_t k = 0; k < 16; ++k) {
                digests[digests.size() - 16 + k] =
                    static_cast<char>(std::stoi(etag.substr(2 * k, 2), nullptr, 16));
            }
        }
        // From here on storePart, abortUpload, dropUploadsOf, sweep and a second completion leave
        // the upload alone, so its files can be read without the lock.
        it->second.completing = true;
    }
    auto reopen = [&] {
        std::lock_guard lock(mutex_);
        auto it = uploadsById_.find(uploadId);
        if (it != uploadsById_.end()) it->second.completing = false;
    };
    ObjectInfo info;
    try {
        auto body = newBody();
        for (const fs::path& file : files) body->appendFile(file);
        body->finish();
        // The same form of ETag as other object stores give a multipart object.
        std::string etag = md5Hex(digests) + "-" + std::to_string(files.size());
        std::lock_guard lock(mutex_);
        info = commit(*body, key, upload.contentType, etag);
        uploadsById_.erase(uploadId);
    } catch (...) {
        // The lock taken inside the try block is released before this handler runs, so reopen can
        // take it again.
        reopen();
        throw;
    }
    std::error_code ignored;
    fs::remove_all(uploadDir(uploadId), ignored);
    return info;
}

// Frees the key at once and forgets the upload under the lock; the folder is deleted afterwards,
// when no new part can be accepted into it.
void ObjectStore::abortUpload(const std::string& uploadId, const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        auto it = uploadsById_.find(uploadId);
        if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
        if (it->second.key != key) throw DriveError(400, "The key does not belong to this upload");
        if (it->second.completing) throw DriveError(409, "The upload is being completed");
        reservedUntil_.erase(key);
        uploadsById_.erase(it);
    }
    std::error_code ignored;
    fs::remove_all(uploadDir(uploadId), ignored);
}

// An upload goes once STALE_UPLOAD_SECONDS have passed since it began, however recently a part
// arrived, unless it is being completed. Folders are deleted after the lock is released, so other
// calls need not wait for the disk.
void ObjectStore::sweep() {
    double now = clock_.now();
    std::vector<std::string> stale;
    {
        std::lock_guard lock(mutex_);
        for (auto it = uploadsById_.begin(); it != uploadsById_.end();) {
            if (!it->second.completing && now >= it->second.created + STALE_UPLOAD_SECONDS) {
                stale.push_back(it->first);
                reservedUntil_.erase(it->second.key);
                it = uploadsById_.erase(it);
            } else {
                ++it;
            }
        }
        // Also clears holds that belong to no upload, such as those of keys reserved for files
        // that never came.
        std::erase_if(reservedUntil_, [&](const auto& entry) { return entry.second.until <= now; });
    }
    std::error_code ignored;
    for (const std::string& id : stale) fs::remove_all(uploadDir(id), ignored);
    temps_.sweep();
}

}  // namespace drive
