/*
 * Implements Storage on the local disk by joining an object store with signed addresses. Keys and
 * uploads are first reserved or started in store_, then turned into addresses that carry an expiry
 * taken from the shared clock. Upload addresses are signed with the signer held by uploads_, links
 * with signer_, so the two kinds do not depend on one another. Addresses are built on publicUrl_,
 * so setPublicUrl has to run before anything is signed. The free functions at the end decide
 * whether a link still fits the object at its key.
 */
#include "drive/local/local_storage.h"

#include "drive/common/limits.h"

#include <cmath>

namespace drive {

LocalStorage::LocalStorage(const std::filesystem::path& dataDir, const platform::Clock& clock,
                           SessionShare share)
    : clock_(clock),
      store_(dataDir, clock, share.keys),
      signer_(loadOrCreateSecret(dataDir / "secret")),
      uploads_(dataDir, clock) {}

std::int64_t LocalStorage::expiry(double seconds) const {
    // Rounds down to whole seconds, so an address never outlasts the time asked for: 1000.7 plus
    // 3600 gives 4600.
    return static_cast<std::int64_t>(std::floor(clock_.now() + seconds));
}

std::vector<Storage::SignedPut> LocalStorage::signPuts(const std::vector<WantedPut>& files,
                                                       const std::string& run,
                                                       const std::string& session) {
    // Reserving comes first and covers the whole batch, so if it throws, no address is handed out.
    // The keys are matched to the files by position, and each reservation is asked to last as long
    // as its address.
    const std::vector<std::string> keys =
        store_.reserveKeys(files, PUT_ADDRESS_SECONDS, run, session);
    // One signer and one expiry serve the whole batch; the shared pointer keeps that signer alive
    // until the loop ends.
    const std::shared_ptr<const Signer> signer = uploads_.signer();
    const std::int64_t expires = expiry(PUT_ADDRESS_SECONDS);
    std::vector<SignedPut> puts;
    puts.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        puts.push_back(
            {keys[i], putAddress(*signer, publicUrl_, keys[i], files[i].contentType, expires)});
    }
    return puts;
}

Storage::SignedUpload LocalStorage::startUpload(const WantedPut& file, std::int64_t parts,
                                                const std::string& run,
                                                const std::string& session) {
    StartedUpload upload = store_.startUpload(file, parts, run, session);
    std::int64_t expires = expiry(PART_ADDRESS_SECONDS);
    SignedUpload signed_{upload.id, upload.key, {}};
    std::shared_ptr<const Signer> signer = uploads_.signer();
    // Part numbers start at 1, so urls[0] is the address of part 1.
    for (std::int64_t part = 1; part <= parts; ++part) {
        signed_.urls.push_back(partAddress(*signer, publicUrl_, upload.id, part, expires));
    }
    return signed_;
}

ObjectInfo LocalStorage::completeUpload(const std::string& uploadId, const std::string& key,
                                        const std::vector<PartEtag>& parts) {
    return store_.completeUpload(uploadId, key, parts);
}

void LocalStorage::abortUpload(const std::string& uploadId, const std::string& key) {
    store_.abortUpload(uploadId, key);
}

std::optional<ObjectInfo> LocalStorage::find(const std::string& key) { return store_.find(key); }

std::string LocalStorage::link(const ObjectInfo& object, bool inlineDisposition,
                               std::int64_t days) {
    // The link carries the object's version at this moment, so a later stop of sharing or a
    // replacement of the bytes makes it stop matching. Seven days become 604800 seconds.
    return linkAddress(signer_, publicUrl_, object.key, linkVersion(object), inlineDisposition,
                       expiry(days * 86400.0));
}

void LocalStorage::stopSharing(const std::string& key) { store_.stopSharing(key); }

void LocalStorage::noteShared(const std::string& key, double until) {
    store_.noteShared(key, until);
}

ObjectPage LocalStorage::list(const std::string& prefix, bool folders, const std::string& after,
                              std::size_t limit) {
    return store_.list(prefix, folders, after, limit);
}

void LocalStorage::remove(const std::string& key) { store_.remove(key); }

void LocalStorage::sweep() {
    store_.sweep();
    uploads_.sweep();
}

// For an object with id "ab" at generation 2, "ab.2" finds the Object, "ab" and "ab.1" are
// Unshared, and "cd" finds Nothing.
LinkFinds linkFinds(const std::optional<ObjectInfo>& object, std::string_view version) {
    if (!object) return LinkFinds::Nothing;
    if (version == linkVersion(*object)) return LinkFinds::Object;
    // The dot must follow the id directly, or "abc" would pass for a link to "ab"; the size is
    // compared first so that the index stays in range.
    const bool sameBytes = version == object->id ||
                           (version.starts_with(object->id) && version.size() > object->id.size() &&
                            version[object->id.size()] == '.');
    return sameBytes ? LinkFinds::Unshared : LinkFinds::Nothing;
}

std::string linkVersion(const ObjectInfo& object) {
    // Links made before any stop name the id alone, as they always have.
    if (object.linkGeneration == 0) return object.id;
    // Each new generation changes the text, so id "ab" at generation 2 gives "ab.2" and links
    // naming "ab" or "ab.1" no longer match.
    return object.id + "." + std::to_string(object.linkGeneration);
}

}  // namespace drive
