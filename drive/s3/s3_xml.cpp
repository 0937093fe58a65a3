/*
 * Builds the body that completes a multipart upload and turns the store's XML answers into plain
 * structs, with no network and no state kept between calls. Most readers go through load, which
 * parses the body and insists on the expected root element, and then copy the values out, so a
 * result outlives its document. The paged readers also share the truncation test, and refuse a
 * page that says more follows without saying where.
 */
#include "drive/s3/s3_xml.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace s3 {

namespace {

// Malformed XML and a well-formed document with another root end in the same exception. Callers
// ask the returned document for its root again, since a pugixml node is only a handle into the
// document that owns it.
pugi::xml_document load(std::string_view xml, const char* root) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()) || !doc.child(root)) {
        throw std::runtime_error(std::string("The object store sent no ") + root);
    }
    return doc;
}

// A missing or non-numeric element counts as 0, which is how a delete marker, listed without a
// Size, gets its size.
std::int64_t toInt(const pugi::xml_node& node) {
    return static_cast<std::int64_t>(node.text().as_llong(0));
}

// A missing IsTruncated reads as an empty string, so such a page counts as the last.
bool truncated(const pugi::xml_node& root) {
    return std::string_view(root.child_value("IsTruncated")) == "true";
}

}  // namespace

std::optional<double> parseTime(std::string_view text) {
    std::tm utc{};
    int consumed = 0;
    // sscanf needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    // The %n count is not among the six conversions; requiring 19 makes every field full width.
    // "2024-5-1T10:00:00" fills all six but consumes 17 characters, so it is refused.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0: 2024-05 becomes 124 and 4.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    double fraction = 0;
    // Parsing starts at the dot and stops at the first character that is no digit, so ".250Z" adds
    // 0.25.
    if (copy.size() > 20 && copy[19] == '.') fraction = std::strtod(copy.c_str() + 19, nullptr);
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    return static_cast<double>(timegm(&utc)) + fraction;
}

// Nothing is sorted here: S3 wants ascending part numbers, so the caller must pass them that way.
std::string completeMultipartXml(const std::vector<CompletedPart>& parts) {
    pugi::xml_document doc;
    auto root = doc.append_child("CompleteMultipartUpload");
    root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
    for (const auto& part : parts) {
        auto node = root.append_child("Part");
        node.append_child("PartNumber").text().set(static_cast<long long>(part.partNumber));
        node.append_child("ETag").text().set(part.etag.c_str());
    }
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

std::string parseUploadId(std::string_view xml) {
    auto doc = load(xml, "InitiateMultipartUploadResult");
    std::string id = doc.child("InitiateMultipartUploadResult").child_value("UploadId");
    if (id.empty()) throw std::runtime_error("The object store sent no upload identifier");
    return id;
}

// Bypasses load because a missing ETag is no failure here: a missing pugixml node yields an empty
// string.
std::string parseCompletedEtag(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return "";
    return doc.child("CompleteMultipartUploadResult").child_value("ETag");
}

Listing parseListing(std::string_view xml) {
    auto doc = load(xml, "ListBucketResult");
    auto root = doc.child("ListBucketResult");
    Listing listing;
    for (auto node : root.children("Contents")) {
        listing.objects.push_back({node.child_value("Key"), toInt(node.child("Size")),
                                   parseTime(node.child_value("LastModified")).value_or(0),
                                   node.child_value("ETag")});
    }
    for (auto node : root.children("CommonPrefixes")) {
        listing.folders.emplace_back(node.child_value("Prefix"));
    }
    if (truncated(root)) {
        listing.nextToken = root.child_value("NextContinuationToken");
        // An empty token means the last page to callers, so returning here would silently lose the
        // remaining keys.
        if (listing.nextToken.empty()) {
            throw std::runtime_error("The object store cut the listing short without a token");
        }
    }
    return listing;
}

PendingUploadPage parsePendingUploads(std::string_view xml) {
    auto doc = load(xml, "ListMultipartUploadsResult");
    auto root = doc.child("ListMultipartUploadsResult");
    PendingUploadPage page;
    for (auto node : root.children("Upload")) {
        page.uploads.push_back({node.child_value("Key"), node.child_value("UploadId"),
                                parseTime(node.child_value("Initiated")).value_or(0)});
    }
    if (truncated(root)) {
        page.nextKeyMarker = root.child_value("NextKeyMarker");
        page.nextUploadIdMarker = root.child_value("NextUploadIdMarker");
        // Only the key marker is required, as it alone tells whether a page follows; the upload
        // marker is passed on even when empty.
        if (page.nextKeyMarker.empty()) {
            throw std::runtime_error(
                "The object store cut the upload listing short without a marker");
        }
    }
    return page;
}

VersionListing parseVersions(std::string_view xml) {
    auto doc = load(xml, "ListVersionsResult");
    auto root = doc.child("ListVersionsResult");
    VersionListing listing;
    // Versions and delete markers come interleaved, in the store's order.
    for (auto node : root.children()) {
        const std::string_view name = node.name();
        if (name != "Version" && name != "DeleteMarker") continue;
        listing.versions.push_back({node.child_value("Key"), node.child_value("VersionId"),
                                    std::string_view(node.child_value("IsLatest")) == "true",
                                    name == "DeleteMarker", toInt(node.child("Size")),
                                    parseTime(node.child_value("LastModified")).value_or(0),
                                    node.child_value("ETag")});
    }
    for (auto node : root.children("CommonPrefixes")) {
        listing.folders.emplace_back(node.child_value("Prefix"));
    }
    if (truncated(root)) {
        listing.nextKeyMarker = root.child_value("NextKeyMarker");
        listing.nextVersionIdMarker = root.child_value("NextVersionIdMarker");
        if (listing.nextKeyMarker.empty()) {
            throw std::runtime_error(
                "The object store cut the versions listing short without a marker");
        }
    }
    return listing;
}

// A missing Status gives an empty string, while a different root throws, so "never enabled" is not
// confused with a wrong answer.
std::string parseVersioningStatus(std::string_view xml) {
    auto doc = load(xml, "VersioningConfiguration");
    return doc.child("VersioningConfiguration").child_value("Status");
}

// Any body may be tried here, successes included, so a parse failure or another root is an
// ordinary result. An Error element without a Code still counts as an error, with an empty code.
std::optional<ErrorDocument> parseError(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
    auto root = doc.child("Error");
    if (!root) return std::nullopt;
    return ErrorDocument{root.child_value("Code"), root.child_value("Message")};
}

}  // namespace s3
