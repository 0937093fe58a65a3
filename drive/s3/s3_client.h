#pragma once

#include "drive/s3/s3_xml.h"
#include "drive/s3/sigv4.h"
#include "platform/clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace s3 {

// One call the drive made to the store, as a test or a debug build counts it. It carries no
// credential and no signature: the calls are signed in their headers, never in the path.
struct StoreCall {
    const char* operation;  // "PutObject", "ListObjectVersions", ...
    std::string method;
    std::string path;         // encoded, without the query
    long newConnections = 0;  // connections opened for the call: 0 when a warm one served it
};
// Told of every call once its answer is in, on the thread that made it.
using StoreCallObserver = std::function<void(const StoreCall&)>;

struct S3Config {
    std::string endpoint;  // "https://s3.eu-west-1.example.com" or "http://127.0.0.1:7480"
    std::string bucket;
    std::string region = "us-east-1";
    // Path style puts the bucket in the path (/bucket/key) instead of the host name
    // (bucket.host/key); stores on an IP address or without wildcard DNS need it.
    bool pathStyle = false;
    Credentials credentials;
    StoreCallObserver observer = {};  // none when empty
};

// A refusal or an unreachable store. The message names the operation and the store's error
// code, never an address or a credential. status is the HTTP status (0 when there was no
// answer); code the store's error code ("NoSuchUpload", "InvalidPart", ...), empty when none.
class S3Error : public std::runtime_error {
  public:
    S3Error(const std::string& message, long status, std::string code)
        : std::runtime_error(message), status(status), code(std::move(code)) {}
    const long status;
    const std::string code;
};

struct ListQuery {
    std::string prefix = "";
    std::string startAfter = "";         // only keys after this one
    std::string continuationToken = "";  // the previous page's nextToken
    bool folders = false;         // roll keys up into folders at the first "/" after the prefix
    std::int64_t maxKeys = 1000;  // objects and folders together
};

struct VersionQuery {
    std::string prefix = "";
    std::string keyMarker = "";  // only keys after this one (or its later versions, below)
    std::string versionIdMarker = "";
    bool folders = false;
    std::int64_t maxKeys = 1000;
};

struct ObjectHead {
    std::int64_t size = 0;
    std::string contentType;
    std::string etag;         // as the store gave it, quotes included
    double lastModified = 0;  // Unix seconds; 0 when the store did not say
    std::string versionId;    // empty when the bucket keeps no versions
};

// Talks to one bucket of an S3-compatible store: presigned addresses for the clients, and the
// calls the drive makes itself, signed by libcurl. Safe to use from several threads at once.
// Curl handles are pooled, and every client in the process shares one cache of connections (a
// curl share handle), so the drive's parts (storage, names, sessions) reuse each other's warm
// connections across requests instead of each opening its own.
class S3Client {
  public:
    // Throws std::invalid_argument when the endpoint is not an http(s) address without a path,
    // or the bucket, region or credentials are empty.
    explicit S3Client(S3Config config, const platform::Clock& clock = platform::systemClock());
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // Presigned addresses, valid for `seconds` (1 to PRESIGN_MAX_SECONDS) from now.
    // A whole object: the PUT must carry exactly this Content-Type.
    std::string presignPut(const std::string& key, const std::string& contentType,
                           std::int64_t seconds) const;
    // One part of a multipart upload (UploadPart); its answer carries the part's ETag.
    std::string presignPart(const std::string& key, const std::string& uploadId,
                            std::int64_t partNumber, std::int64_t seconds) const;
    // A download served with this Content-Disposition; of exactly the version named when one
    // is, and served as responseType when one is given.
    std::string presignGet(const std::string& key, const std::string& contentDisposition,
                           std::int64_t seconds, const std::string& versionId = "",
                           const std::string& responseType = "") const;

    // The store's calls. Each throws S3Error on a refusal or when the store cannot be reached;
    // the calls on one object throw std::invalid_argument for an empty key.
    std::string createMultipartUpload(const std::string& key, const std::string& contentType) const;
    // What a completion made: its version (empty when the bucket keeps no versions) and ETag
    // (quotes included; empty when the store's answer named none).
    struct Completed {
        std::string versionId;
        std::string etag;
    };
    Completed completeMultipartUpload(const std::string& key, const std::string& uploadId,
                                      const std::vector<CompletedPart>& parts) const;
    void abortMultipartUpload(const std::string& key, const std::string& uploadId) const;
    // The object's current version, or the version named; nothing when there is none.
    std::optional<ObjectHead> headObject(const std::string& key,
                                         const std::string& versionId = "") const;
    // One page of the keys under the query's prefix, in key order (ListObjectsV2).
    Listing listObjects(const ListQuery& query) const;
    // Deleting a key that does not exist succeeds, as the store answers. Without a version, a
    // versioned bucket only hides the object behind a delete marker.
    void deleteObject(const std::string& key, const std::string& versionId = "") const;
    // Copies the version of the object onto the same key, with the content type given (and no
    // other metadata); returns the version the copy made. The store copies at most 5 GiB in
    // one call.
    std::string copyObjectVersion(const std::string& key, const std::string& versionId,
                                  const std::string& contentType) const;
    // Stores a small object the drive writes itself; returns its version (may be empty).
    std::string putObject(const std::string& key, const std::string& body,
                          const std::string& contentType) const;
    // The body of a small object (of the version named, when one is); nothing when there is no
    // such object.
    std::optional<std::string> getObject(const std::string& key,
                                         const std::string& versionId = "") const;
    // One page of the versions and delete markers under the query's prefix (ListObjectVersions).
    VersionListing listVersions(const VersionQuery& query) const;
    // The bucket's versioning status: "Enabled", "Suspended" or empty (never enabled).
    std::string versioning() const;
    // Whether the multipart upload is still open (ListParts). Stores differ in how they say it
    // is gone (NoSuchUpload, or NoSuchKey), and some answer other calls on a gone upload with a
    // server error, so this is how to tell.
    bool uploadExists(const std::string& key, const std::string& uploadId) const;
    // One page of the unfinished multipart uploads under prefix, after the markers of the page
    // before.
    PendingUploadPage listPendingUploads(const std::string& prefix,
                                         const std::string& keyMarker = "",
                                         const std::string& uploadIdMarker = "",
                                         std::int64_t maxUploads = 1000) const;

    const S3Config& config() const { return config_; }
    // scheme://host[:port] of the store, where presigned addresses point.
    const std::string& origin() const { return origin_; }

  private:
    struct Answer;
    class Pool;

    Answer sendBucket(const char* operation, const std::string& method, const Pairs& query,
                      const std::string& body = "") const;
    Answer sendObject(const char* operation, const std::string& method, const std::string& key,
                      const Pairs& query, const std::string& body, const Pairs& headers) const;
    Answer sendTo(const char* operation, const std::string& method, const std::string& path,
                  const Pairs& query, const std::string& body, const Pairs& headers) const;
    std::string presignFor(const std::string& method, const std::string& key, Pairs query,
                           const std::string& contentType, std::int64_t seconds) const;
    std::string pathOf(const std::string& key) const;

    S3Config config_;
    const platform::Clock& clock_;
    std::string origin_;  // scheme://host[:port] the requests go to
    std::string host_;    // the Host header they carry
    std::unique_ptr<Pool> pool_;
};

}  // namespace s3
