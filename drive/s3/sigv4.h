#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// AWS Signature Version 4 as pure functions: every input, the time included, is an argument, so
// the signing is checked against published vectors without a network.
namespace s3 {

struct Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
};

// Query parameters or headers as (name, value) pairs, not yet encoded.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The longest validity a presigned address may have (7 days), the store's own limit.
inline constexpr std::int64_t PRESIGN_MAX_SECONDS = 604'800;

// Names, values and paths are encoded with platform::percentEncode: the characters it leaves
// alone are exactly those the signature leaves alone; "/" stays only in object paths.

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(std::string_view data);
// Raw 32-byte HMAC-SHA256.
std::string hmacSha256(std::string_view key, std::string_view data);

// "/bucket/key" (path style) or "/key", with each segment encoded and "/" kept.
std::string objectPath(std::string_view bucket, std::string_view key, bool pathStyle);

// Query string in canonical form: names and values encoded, sorted by name then value, joined
// as k=v with "&". A parameter without a value still gets its "=" ("uploads=").
std::string canonicalQuery(const Pairs& params);

// "20130524T000000Z" and "20130524" for a time in seconds since the epoch (UTC).
std::string amzDate(std::time_t when);
std::string dateStamp(std::time_t when);

std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service = "s3");

// Header names lower-cased and sorted, joined with ";".
std::string signedHeaders(const Pairs& headers);

// method \n path \n query \n headers (name:value, one per line) \n signed list \n payload hash.
// The path and query are taken as given (already encoded and canonical); header names are
// lower-cased, values trimmed, and the lines sorted by name.
std::string canonicalRequest(std::string_view method, std::string_view path, std::string_view query,
                             const Pairs& headers, std::string_view payloadHash);

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest);

// Raw key derived from the secret for one day, region and service.
std::string signingKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service = "s3");

// Hex signature of a string to sign.
std::string signature(std::string_view signingKey, std::string_view stringToSign);

// One address to presign. The body is never signed (UNSIGNED-PAYLOAD), so the address works
// for a streamed upload of any size.
struct PresignRequest {
    std::string method;       // "GET", "PUT"
    std::string origin;       // "http://127.0.0.1:7480" (scheme and authority, no path)
    std::string host;         // the Host header the client sends: host, and port when not default
    std::string path;         // encoded, from objectPath()
    Pairs query;              // extra parameters (partNumber, uploadId, response-...), unencoded
    std::string contentType;  // signed when not empty: the client must send exactly this type
    std::string region;
    std::time_t now = 0;
    std::int64_t expires = 0;  // seconds, 1 to PRESIGN_MAX_SECONDS
};

// The full address with X-Amz-Signature last. Throws std::invalid_argument for an expiry out
// of range.
std::string presign(const PresignRequest& request, const Credentials& credentials);

}  // namespace s3
