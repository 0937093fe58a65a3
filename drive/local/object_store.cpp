/*
 * Keeps objects and unfinished multipart uploads on local disk, and answers lookups from in-memory
 * maps that start-up rebuilds by scanning the folders. A small file takes one step: its finished
 * body is linked into objects_ and then described by a JSON file. A large one is started, gathers
 * its parts in a folder under uploads_, and becomes an object when that folder is renamed into
 * objects_. A key is held in keys_ from its reservation until the object is stored, the upload is
 * given up or the time runs out. mutex_ guards the maps, and changes go to disk in an order that
 * lets the next start tell whole objects from leftovers.
 */
#include "drive/local/object_store.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/common/sodium_init.h"
#include "drive/store/keys.h"
#include "platform/atomic_file.h"
#include "platform/crc32c.h"
#include "platform/header_text.h"
#include "platform/hex.h"
#include "platform/md5.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>

namespace drive {
namespace fs = std::filesystem;
namespace {

// Has no dash, so partOf passes over it when loadUploads reads the part files in the same folder.
constexpr const char* UPLOAD_FILE = "upload.json";

// Parses without exceptions, so a missing file, broken JSON and JSON that is not an object all
// come back as nullopt. The loaders answer that by dropping the entry, stopSharing and noteShared
// by throwing 500.
std::optional<nlohmann::json> readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    auto data = nlohmann::json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
}

// Accepts lowercase digits only. It filters names found on disk before they are taken for an
// object, an upload or, through partOf, the MD5 of a part.
bool isId(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The CRC-32C of a file's bytes. Throws DriveError 500 when it cannot be read.
std::uint32_t crcOfFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(256 * 1024);
    std::uint32_t crc = 0;
    // The last read usually falls short and fails, yet leaves bytes in the buffer, so gcount keeps
    // the loop going for them. A file of 600 KiB is read as 256, 256 and 88 KiB.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        crc = platform::crc32c(crc, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // The loop ends the same way at the end of the file and on an error; only the eof flag tells
    // them apart. A file that could not be opened has no eof flag either, so it throws too.
    if (!in.eof()) throw DriveError(500, "Could not read a part of the upload");
    return crc;
}

// The name carries both facts about a part, so loadUploads can rebuild partEtags from a folder
// listing alone. Different bytes for the same number get a different name and do not overwrite the
// earlier file.
std::string partName(std::int64_t part, const std::string& etag) {
    return std::to_string(part) + "-" + etag;
}

// The part number and ETag a part file's name holds.
std::optional<PartEtag> partOf(const std::string& name) {
    std::size_t dash = name.find('-');
    // At most five digits may stand before the dash, which also keeps the sum below from
    // overflowing. What follows must be a 32-digit MD5, so a name that passes holds no path
    // separator.
    if (dash == std::string::npos || dash == 0 || dash > 5 || !isId(name.substr(dash + 1))) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return PartEtag{number, name.substr(dash + 1)};
}

// The files of a multipart object, as its details list them.
std::vector<ByteFile> partFiles(const nlohmann::json& list) {
    std::vector<ByteFile> files;
    if (!list.is_array()) return files;
    for (const auto& entry : list) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
            !entry[1].is_number_integer() || !partOf(entry[0].get<std::string>())) {
            // One bad entry voids the whole list. loadObjects then sees an object in parts with no
            // parts and drops its details.
            return {};
        }
        files.push_back({entry[0].get<std::string>(), entry[1].get<std::int64_t>()});
    }
    return files;
}

// Flushes the folder itself, without which a rename or removal inside it may be lost in a power
// cut.
void syncFolder(const fs::path& dir) {
    try {
        platform::syncDirectory(dir);
    } catch (const fs::filesystem_error&) {
        throw DriveError(500, "Could not store the file");
    }
}

// A full disk gets its own status, 507, which completeUpload looks for to tell the client that the
// upload is kept.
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

// 16 random bytes become 32 digits, the length isId asks for. libsodium has to be initialised
// before it is asked for random bytes.
std::string randomId() {
    ensureSodium();
    std::string bytes(16, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return platform::hex(bytes);
}

ObjectStore::ObjectStore(fs::path dataDir, const platform::Clock& clock, std::size_t keysPerSession)
    : clock_(clock),
      objects_(dataDir / "objects"),
      uploads_(dataDir / "uploads"),
      temps_(dataDir / "tmp"),
      keys_(clock, keysPerSession) {
    // The folders must exist before the loaders iterate over them. No lock is needed during
    // loading, since no other thread can use the store before its constructor returns.
    fs::create_directories(objects_);
    fs::create_directories(uploads_);
    loadObjects();
    loadUploads();
}

void ObjectStore::loadObjects() {
    // The ids whose details were kept in this first pass. The second pass deletes bytes whose id
    // is not among them.
    std::set<std::string> described;
    for (const auto& entry : fs::directory_iterator(objects_)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".json") || !isId(name.substr(0, name.size() - 5))) continue;
        std::string id = name.substr(0, 32);
        auto data = readJson(entry.path());
        ObjectInfo info;
        info.id = id;
        if (data) {
            info.key = data->value("key", "");
            info.contentType = data->value("contentType", "application/octet-stream");
            info.etag = data->value("etag", "");
            if (auto crc = data->find("crc32c"); crc != data->end() && crc->is_number_unsigned()) {
                info.crc32c = crc->get<std::uint32_t>();
            }
            info.size = data->value("size", std::int64_t{0});
            info.stored = data->value("stored", 0.0);
            info.linkGeneration = data->value("links", std::int64_t{0});
            info.sharedUntil = data->value("sharedUntil", 0.0);
        }
        // Has three states: unset for an object in a single file, filled for one in parts, and
        // empty when the list of parts could not be read, which makes the object not whole.
        std::optional<std::vector<ByteFile>> parts;
        if (data && data->contains("parts")) parts = partFiles(data->at("parts"));
        // Details whose bytes never arrived belong to a completion cut short: its upload is
        // still in uploads/, to be completed again.
        bool whole = data && (parts ? parts->size() > 0 && fs::is_directory(partsDir(id))
                                    : fs::is_regular_file(objects_ / id));
        if (!whole) {
            // Only the details go here. Bytes of the same id, if there are any, are now
            // undescribed and fall to the second pass.
            fs::remove(entry.path());
            continue;
        }
        // Recorded before the key is checked, so an object whose key is bad or already indexed
        // stays out of byKey_ while its files are left on disk.
        described.insert(id);
        if (keyProblem(info.key) || byKey_.contains(info.key)) continue;
        if (parts) partsById_.emplace(id, std::move(*parts));
        byKey_.emplace(info.key, std::move(info));
    }
    // Bytes without details were never acknowledged: the drive stopped while storing or removing
    // them. The same goes for details half-written.
    for (const auto& entry : fs::directory_iterator(objects_)) {
        std::string name = entry.path().filename().string();
        std::string id = name.substr(0, 32);
        // Matches both forms of stored bytes: a bare id, or an id followed by ".parts". The
        // substr(32) is reached only for names longer than 32 characters, so it cannot throw.
        bool orphanBytes = isId(id) && (name.size() == 32 || name.substr(32) == ".parts") &&
                           !described.contains(id);
        // 32 characters of id and 6 of ".json." make 38, so at least one more character must
        // follow. Finished details end in ".json" and do not match.
        bool halfWritten = name.size() > 38 && isId(id) && name.substr(32, 6) == ".json." &&
                           entry.is_regular_file();
        if (orphanBytes || halfWritten) fs::remove_all(entry.path());
    }
}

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
            // Details that hold no wanted name fall back to the key itself.
            upload.wanted = data->value("wanted", upload.key);
        }
        // Anything in uploads_ that is not a readable upload with a valid key and part count is
        // deleted, including entries whose name is not an id.
        if (!data || keyProblem(upload.key) || upload.parts < 1 || upload.parts > PARTS_MAX) {
            fs::remove_all(entry.path());
            continue;
        }
        for (const auto& part : fs::directory_iterator(entry.path())) {
            // Only the ETags come back from the names. partCrcs stays empty, which is why
            // completeUpload may have to read parts again.
            if (auto found = partOf(part.path().filename().string())) {
                upload.partEtags[found->number] = found->etag;
            }
        }
        // Holds are kept in memory, so the key is held again here, until the same moment at which
        // sweep gives the upload up.
        keys_.put(upload.key, {upload.created + STALE_UPLOAD_SECONDS, upload.run, upload.wanted, "",
                               upload.contentType});
        uploadsById_.emplace(id, std::move(upload));
    }
}

bool ObjectStore::stored(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return byKey_.contains(key);
}

std::vector<std::string> ObjectStore::reserveKeys(const std::vector<Storage::WantedPut>& files,
                                                  double seconds, const std::string& run,
                                                  const std::string& session) {
    // Must be called without mutex_: the callback goes through stored(), which locks it, and a
    // std::mutex cannot be locked twice by one thread.
    const auto taken = keys_.takeAll(files, seconds, run, session,
                                     [this](const std::string& key) { return stored(key); });
    std::vector<std::string> keys;
    keys.reserve(taken.size());
    for (const KeyRoom::Taken& key : taken) keys.push_back(key.key);
    return keys;
}

// Returns a copy, a snapshot that stays valid when the object is removed a moment later. A caller
// that goes on to store under the key needs the check in commit as well.
std::optional<ObjectInfo> ObjectStore::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    return it->second;
}

ObjectPage ObjectStore::list(const std::string& prefix, bool folders, const std::string& after,
                             std::size_t limit) const {
    ObjectPage page;
    std::lock_guard lock(mutex_);
    // The map is sorted, so the keys with the prefix stand side by side and the walk can stop at
    // the first one without it.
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
        // Reached only when a further entry exists, so a page that ends exactly at the last entry
        // leaves next unset.
        if (count == limit) {
            page.next = last;
            break;
        }
        // The search starts after the prefix. With prefix "a/" and key "a/b/c.txt" it finds the
        // slash at index 3, and the folder is "a/b/".
        std::size_t slash = folders ? it->first.find('/', prefix.size()) : std::string::npos;
        if (slash != std::string::npos) {
            // All keys of a folder count as one entry towards the limit. With keys "a/b/1",
            // "a/b/2" and "a/c", prefix "a/" and limit 1, the first page holds the folder "a/b/"
            // and names it as next; the second page skips both its keys and holds "a/c".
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

void ObjectStore::remove(const std::string& key) {
    ObjectInfo object;
    bool inParts = false;
    {
        std::lock_guard lock(mutex_);
        auto it = byKey_.find(key);
        if (it == byKey_.end()) throw DriveError(404, "No such file");
        object = it->second;
        // Taken out of the index first, so that later lookups miss it while the slower work on
        // disk goes on without the lock. The copy keeps the id that work needs.
        byKey_.erase(it);
        inParts = partsById_.erase(object.id) > 0;
    }
    // Details first: bytes left without them by a crash are removed at the next start.
    std::error_code ignored;
    fs::remove(objects_ / (object.id + ".json"), ignored);
    // The removal must be on disk before the bytes go. Otherwise a power cut could bring the
    // details back beside a half-emptied parts folder, which loadObjects would accept, since it
    // checks only that the folder exists.
    syncFolder(objects_);
    fs::remove_all(inParts ? partsDir(object.id) : objects_ / object.id, ignored);
}

void ObjectStore::stopSharing(const std::string& key) {
    // Held while the details are rewritten, as when an object is stored, so that a remove or
    // another stop cannot come between reading and writing them.
    std::lock_guard lock(mutex_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw DriveError(404, "No such file");
    const fs::path details = objects_ / (it->second.id + ".json");
    // The stored details are read and amended, not rebuilt from the index, because ObjectInfo does
    // not carry the list of parts.
    auto data = readJson(details);
    if (!data) throw DriveError(500, "Could not read the file's details");
    (*data)["links"] = it->second.linkGeneration + 1;
    (*data)["sharedUntil"] = 0;
    writeMetadata(details, *data);
    // Memory follows only once the write has succeeded, so a failure leaves the index and the
    // details in agreement.
    ++it->second.linkGeneration;
    it->second.sharedUntil = 0;
}

void ObjectStore::noteShared(const std::string& key, double until) {
    // Kept to the whole day, so that the links made for a file on one day rewrite its details
    // once. A file then shows as shared for up to a day after its links ended, never the
    // other way round.
    const double kept = std::ceil(until / 86'400) * 86'400;
    std::lock_guard lock(mutex_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) throw DriveError(404, "No such file");
    // Compares with the exact end, not the rounded one. With 172,800 kept, a link that ends at
    // 150,000 returns here without touching the disk, and a shorter link does not bring the time
    // forward.
    if (it->second.sharedUntil >= until) return;
    const fs::path details = objects_ / (it->second.id + ".json");
    auto data = readJson(details);
    if (!data) throw DriveError(500, "Could not read the file's details");
    (*data)["sharedUntil"] = kept;
    writeMetadata(details, *data);
    it->second.sharedUntil = kept;
}

std::unique_ptr<ObjectBytes> ObjectStore::openBytes(const ObjectInfo& object) const {
    std::vector<ByteFile> files;
    {
        // The lock covers the lookup only; the files are opened after it is let go, so a remove
        // may come first.
        std::lock_guard lock(mutex_);
        auto parts = partsById_.find(object.id);
        // An object in parts that has been removed meanwhile also lands here, and the path then
        // names a file that does not exist.
        if (parts == partsById_.end()) {
            files.push_back({objects_ / object.id, object.size});
        } else {
            for (const ByteFile& part : parts->second) {
                files.push_back({partsDir(object.id) / part.path, part.size});
            }
        }
    }
    return ObjectBytes::open(std::move(files));
}

ObjectInfo ObjectStore::storeObject(BodyFile& body, const std::string& key,
                                    const std::string& contentType) {
    // Held from the check for a taken key to the new index entry, as commit requires. The body
    // must be finished, since its digests and size are read here.
    std::lock_guard lock(mutex_);
    return commit(body, key, contentType, body.md5());
}

ObjectInfo ObjectStore::commit(BodyFile& body, const std::string& key,
                               const std::string& contentType, const std::string& etag) {
    // Checked again under the lock: putObject looked before the body arrived, and another request
    // may have stored the key since.
    if (byKey_.contains(key)) {
        throw DriveError(409, "A file is already stored as " + quotedKey(key));
    }
    ObjectInfo info{key, randomId(), contentType, etag, body.size(), clock_.now()};
    info.crc32c = body.crc32c();
    // The bytes first; writing the details flushes the folder, so both are on disk before the
    // answer.
    if (!body.linkTo(objects_ / info.id)) throw DriveError(500, "Could not store the file");
    try {
        writeMetadata(objects_ / (info.id + ".json"), {{"key", info.key},
                                                       {"contentType", info.contentType},
                                                       {"etag", info.etag},
                                                       {"crc32c", *info.crc32c},
                                                       {"size", info.size},
                                                       {"stored", info.stored}});
    } catch (...) {
        // Without details these bytes are no object, and they would otherwise take up space until
        // the next start.
        fs::remove(objects_ / info.id);
        throw;
    }
    // Both steps happen under mutex_, so stored() cannot answer between the release of the hold
    // and the new index entry.
    keys_.release(key);
    byKey_.emplace(key, info);
    return info;
}

StartedUpload ObjectStore::startUpload(const Storage::WantedPut& file, std::int64_t parts,
                                       const std::string& run, const std::string& session) {
    if (parts < 1 || parts > PARTS_MAX) {
        throw DriveError(400, "An upload has from 1 to " + std::to_string(PARTS_MAX) + " parts");
    }
    // The key received may differ from the one wanted. mutex_ is not held here, because
    // reserveKeys and dropUploadsOf both take it.
    const std::string key = reserveKeys({file}, STALE_UPLOAD_SECONDS, run, session).at(0);
    // Uploads started without a run all carry an empty one, so matching on it could discard an
    // upload of someone else.
    if (!run.empty() && file.request.kind == KeyRequest::Kind::ByName) dropUploadsOf(run, key);
    const std::string& contentType = file.contentType;
    const std::string& wantedKey = file.key;
    std::string id = randomId();
    Upload upload{key, contentType, parts, clock_.now(), {}, run, wantedKey};
    try {
        fs::create_directory(uploadDir(id));
        writeMetadata(uploadDir(id) / UPLOAD_FILE, {{"key", key},
                                                    {"contentType", contentType},
                                                    {"parts", parts},
                                                    {"created", upload.created},
                                                    {"run", run},
                                                    {"wanted", wantedKey}});
        syncFolder(uploads_);
    } catch (...) {
        // Undoes both steps. A key left held would stay unavailable until its time ran out, for an
        // upload whose id the client never received.
        std::error_code ignored;
        fs::remove_all(uploadDir(id), ignored);
        keys_.release(key);
        throw;
    }
    // The upload is listed only once its folder and details are on disk, so no part can be
    // accepted for it earlier.
    std::lock_guard lock(mutex_);
    uploadsById_.emplace(id, std::move(upload));
    return {id, key};
}

// Does not release the key, unlike abortUpload: startUpload has just reserved it for the upload
// that takes over. The ids are collected under the lock and the folders deleted after it, so that
// slow deletions do not hold up other calls.
void ObjectStore::dropUploadsOf(const std::string& run, const std::string& key) {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = uploadsById_.begin(); it != uploadsById_.end();) {
            const Upload& upload = it->second;
            if (upload.run == run && upload.key == key) {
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

// An early refusal only, as the upload may end while the body travels; storePart checks the same
// again. putPart passes 0 for a number of more than six digits, which fails here as out of range.
void ObjectStore::checkPart(const std::string& uploadId, std::int64_t part) const {
    std::lock_guard lock(mutex_);
    auto it = uploadsById_.find(uploadId);
    if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
    if (part < 1 || part > it->second.parts) throw DriveError(404, "No such part");
}

std::string ObjectStore::storePart(const std::string& uploadId, std::int64_t part, BodyFile& body) {
    std::lock_guard lock(mutex_);
    // Under the lock, so that an abort or a completion cannot pass between check and rename.
    auto it = uploadsById_.find(uploadId);
    if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
    if (part < 1 || part > it->second.parts) throw DriveError(404, "No such part");
    const std::string& etag = body.md5();
    body.renameTo(uploadDir(uploadId) / partName(part, etag));
    it->second.partCrcs[part] = body.crc32c();
    // The new part must be on disk before the one it replaces is deleted and before its ETag is
    // returned.
    syncFolder(uploadDir(uploadId));
    // A part sent again replaces the one before.
    std::string& kept = it->second.partEtags[part];
    // Bytes sent twice have the same ETag and so the same file name; removing the "old" part would
    // then delete the one just stored. An empty value means this number had no part yet.
    if (!kept.empty() && kept != etag) {
        std::error_code ignored;
        fs::remove(uploadDir(uploadId) / partName(part, kept), ignored);
    }
    kept = etag;
    return etag;
}

ObjectInfo ObjectStore::completeUpload(const std::string& uploadId, const std::string& key,
                                       const std::vector<PartEtag>& parts) {
    std::lock_guard lock(mutex_);
    auto it = uploadsById_.find(uploadId);
    if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
    const Upload& upload = it->second;
    if (upload.key != key) throw DriveError(400, "The key does not belong to this upload");
    checkPartList(parts, upload.parts);
    if (byKey_.contains(key))
        throw DriveError(409, "A file is already stored as " + quotedKey(key));
    std::vector<ByteFile> files;
    std::vector<std::string> etags;
    std::uint32_t crc = 0;
    std::int64_t size = 0;
    for (const PartEtag& part : parts) {
        // A client may send the ETag back in the quotes it was given, while partEtags holds it
        // bare.
        std::string etag = std::string(platform::unquotedEtag(part.etag));
        std::string number = std::to_string(part.number);
        auto kept = upload.partEtags.find(part.number);
        if (kept == upload.partEtags.end()) throw DriveError(400, "Part " + number + " is missing");
        if (kept->second != etag) {
            throw DriveError(400, "Part " + number + " does not match its ETag");
        }
        std::error_code error;
        std::string name = partName(part.number, etag);
        // The size comes from the disk, not from memory. It also shows that the file is still
        // there before anything is changed.
        auto bytes = fs::file_size(uploadDir(uploadId) / name, error);
        if (error) throw DriveError(400, "Part " + number + " is missing");
        files.push_back({name, static_cast<std::int64_t>(bytes)});
        size += static_cast<std::int64_t>(bytes);
        etags.push_back(etag);
        // Parts received before a restart are read once more; the rest are known.
        const auto known = upload.partCrcs.find(part.number);
        const std::uint32_t partCrc =
            known != upload.partCrcs.end() ? known->second : crcOfFile(uploadDir(uploadId) / name);
        // Joins the checksums without reading the bytes again. The length of the added part is
        // needed, and the order of the parts matters.
        crc = platform::crc32cCombine(crc, partCrc, bytes);
    }
    // The same form of ETag as other object stores give a multipart object.
    ObjectInfo info{key,  randomId(), upload.contentType, *platform::multipartEtag(etags),
                    size, clock_.now()};
    info.crc32c = crc;
    auto list = nlohmann::json::array();
    // Each entry is a pair of file name and size, the form partFiles reads back at start-up.
    for (const ByteFile& file : files) list.push_back({file.path.string(), file.size});
    // The details first: until the parts are moved beside them, start-up drops them and the upload
    // stays as it was.
    try {
        writeMetadata(objects_ / (info.id + ".json"), {{"key", info.key},
                                                       {"contentType", info.contentType},
                                                       {"etag", info.etag},
                                                       {"crc32c", crc},
                                                       {"size", info.size},
                                                       {"stored", info.stored},
                                                       {"parts", list}});
    } catch (const DriveError& error) {
        // Nothing has been moved yet, so the upload can still be completed after any failure here;
        // only a full disk gets the longer message.
        if (error.status != 507) throw;
        throw DriveError(507,
                         "The drive is out of disk space. The upload is kept: complete it "
                         "again once space is freed");
    }
    std::error_code moved;
    // One rename moves all the parts, however large they are. upload.json and any received parts
    // the client did not list move along with them.
    fs::rename(uploadDir(uploadId), partsDir(info.id), moved);
    if (moved) {
        std::error_code ignored;
        // With the parts still in uploads_, these details describe nothing and are taken back.
        fs::remove(objects_ / (info.id + ".json"), ignored);
        throw DriveError(500, "Could not store the file");
    }
    // The rename changed both folders, so both are flushed.
    syncFolder(objects_);
    syncFolder(uploads_);
    keys_.release(key);
    // The name upload refers into this entry and must not be used after this line.
    uploadsById_.erase(it);
    partsById_.emplace(info.id, std::move(files));
    byKey_.emplace(key, info);
    return info;
}

void ObjectStore::abortUpload(const std::string& uploadId, const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        auto it = uploadsById_.find(uploadId);
        if (it == uploadsById_.end()) throw DriveError(404, "No such upload");
        if (it->second.key != key) throw DriveError(400, "The key does not belong to this upload");
        keys_.release(key);
        // Once the entry is gone, a part still on its way gets 404 from storePart, so the folder
        // can be deleted without the lock.
        uploadsById_.erase(it);
    }
    std::error_code ignored;
    fs::remove_all(uploadDir(uploadId), ignored);
}

void ObjectStore::sweep() {
    double now = clock_.now();
    std::vector<std::string> stale;
    {
        std::lock_guard lock(mutex_);
        for (auto it = uploadsById_.begin(); it != uploadsById_.end();) {
            // Time runs from the start of the upload, not from its last part, so a slow upload
            // that is still receiving parts ends here too.
            if (now >= it->second.created + STALE_UPLOAD_SECONDS) {
                stale.push_back(it->first);
                keys_.release(it->second.key);
                it = uploadsById_.erase(it);
            } else {
                ++it;
            }
        }
    }
    keys_.sweep();
    std::error_code ignored;
    // Deleted after the lock is released. Errors are ignored; a folder left behind that still has
    // its details is loaded at the next start and found stale again by a later sweep.
    for (const std::string& id : stale) fs::remove_all(uploadDir(id), ignored);
    temps_.sweep();
}

}  // namespace drive
