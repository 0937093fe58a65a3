#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The XML bodies the object store speaks, written and read without a network.
namespace s3 {

struct CompletedPart {
    std::int64_t partNumber;
    std::string etag;  // as the store gave it, quotes included
};

struct ObjectInfo {
    std::string key;
    std::int64_t size = 0;
    double lastModified = 0;  // Unix seconds; 0 when the store did not say
    std::string etag;
};

struct Listing {
    std::vector<ObjectInfo> objects;
    // With a delimiter: the folders (common prefixes) the other keys were rolled up into, each
    // ending in the delimiter.
    std::vector<std::string> folders;
    std::string nextToken;  // empty on the last page
};

struct PendingUpload {
    std::string key;
    std::string uploadId;
    double initiated = 0;  // Unix seconds; 0 when the store did not say
};

// One page of unfinished multipart uploads; the markers of the next page are empty on the last.
struct PendingUploadPage {
    std::vector<PendingUpload> uploads;
    std::string nextKeyMarker;
    std::string nextUploadIdMarker;
};

// One version of an object, or a delete marker, as a versions listing names it.
struct ObjectVersion {
    std::string key;
    std::string versionId;
    bool latest = false;
    bool deleteMarker = false;
    std::int64_t size = 0;
    double lastModified = 0;
    std::string etag;  // quotes included; empty for a delete marker
};

// One page of a versions listing: keys in order, the versions of each key newest first.
struct VersionListing {
    std::vector<ObjectVersion> versions;
    std::vector<std::string> folders;
    // Where the next page starts; both empty on the last page.
    std::string nextKeyMarker;
    std::string nextVersionIdMarker;
};

// An error answer's Code and Message (both empty when the body is not an error document).
struct ErrorDocument {
    std::string code;
    std::string message;
};

// Unix seconds of an ISO 8601 UTC time as the store writes it ("2024-05-01T10:00:00.000Z");
// nothing when the text is not one.
std::optional<double> parseTime(std::string_view text);

// The CompleteMultipartUpload request body, parts in the order given.
std::string completeMultipartXml(const std::vector<CompletedPart>& parts);

// Each reader throws std::runtime_error when the body is not the document it expects.
std::string parseUploadId(std::string_view xml);
// The ETag (quotes included) a CompleteMultipartUploadResult names; empty when it names none,
// or the body is another document.
std::string parseCompletedEtag(std::string_view xml);
Listing parseListing(std::string_view xml);
PendingUploadPage parsePendingUploads(std::string_view xml);
VersionListing parseVersions(std::string_view xml);
// The Status of a GetBucketVersioning answer: "Enabled", "Suspended", or empty (never enabled).
std::string parseVersioningStatus(std::string_view xml);

// Reads an error document; nothing when the body is something else (a store may answer 200
// with an error document, e.g. to a CompleteMultipartUpload that failed late).
std::optional<ErrorDocument> parseError(std::string_view xml);

}  // namespace s3
