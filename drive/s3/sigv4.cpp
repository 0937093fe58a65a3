/*
 * Builds presigned addresses with AWS Signature Version 4, so that whoever holds one can make that
 * request without the credentials. presign drives the rest: it puts the request in canonical form,
 * hashes that into a string to sign, and signs it with a key derived from the secret. The store
 * repeats these steps on what it receives, so a difference in order, case or encoding makes the
 * signatures disagree. The functions share no state.
 */
#include "drive/s3/sigv4.h"

#include "platform/hex.h"
#include "platform/iso_time.h"
#include "platform/percent_encoding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace s3 {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Leading and trailing blanks dropped, inner runs of blanks folded to one space.
std::string foldBlanks(std::string_view value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            // A blank is only noted here and written before the next other character, so leading
            // ones are never noted and trailing ones never written: "  a \t b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The header lines and the list of their names are both built from this order, so the two agree.
Pairs sortedHeaders(const Pairs& headers) {
    Pairs out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers) out.emplace_back(lower(name), foldBlanks(value));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return platform::hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Returns the 32 raw bytes, which may include zeros, hence the explicit length; signingKey uses
// them as the next key.
std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// For bucket "files" and key "a/b" the path is "/files/a/b" in path style, else "/a/b", with the
// bucket left to the host name. The result is already encoded; encoding it again would change the
// path that is signed.
std::string objectPath(std::string_view bucket, std::string_view key, bool pathStyle) {
    std::string path = "/";
    if (pathStyle) {
        path += platform::percentEncode(bucket);
        path += '/';
    }
    return path + platform::percentEncode(key, platform::Slashes::Keep);
}

std::string canonicalQuery(const Pairs& params) {
    Pairs encoded;
    encoded.reserve(params.size());
    for (const auto& [name, value] : params)
        encoded.emplace_back(platform::percentEncode(name), platform::percentEncode(value));
    // Sorted after encoding, since the signature's order is that of the encoded names. An empty
    // value still gets its equals sign: ("b", "2") and ("a", "") give "a=&b=2".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name + "=" + value;
    }
    return out;
}

std::string amzDate(std::time_t when) {
    return platform::isoTime(static_cast<double>(when), platform::IsoFormat::Basic);
}

std::string dateStamp(std::time_t when) { return amzDate(when).substr(0, 8); }

std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service) {
    std::string scope(date);
    scope += '/';
    scope += region;
    scope += '/';
    scope += service;
    return scope + "/aws4_request";
}

std::string signedHeaders(const Pairs& headers) {
    std::string out;
    for (const auto& header : sortedHeaders(headers)) {
        if (!out.empty()) out += ';';
        out += header.first;
    }
    return out;
}

std::string canonicalRequest(std::string_view method, std::string_view path, std::string_view query,
                             const Pairs& headers, std::string_view payloadHash) {
    std::string out(method);
    out += '\n';
    out += path;
    out += '\n';
    out += query;
    out += '\n';
    for (const auto& [name, value] : sortedHeaders(headers)) out += name + ":" + value + "\n";
    // Each header line already ended with a newline, so this one makes the blank line that closes
    // the header block.
    out += '\n';
    out += signedHeaders(headers);
    out += '\n';
    out += payloadHash;
    return out;
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest) {
    std::string out = "AWS4-HMAC-SHA256\n";
    out += amzDate;
    out += '\n';
    out += scope;
    out += '\n';
    return out + sha256Hex(canonicalRequest);
}

std::string signingKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
    // Each step's raw output keys the next, in the order of credentialScope, so the final key is
    // bound to one day, region and service.
    std::string key = hmacSha256("AWS4" + std::string(secret), date);
    key = hmacSha256(key, region);
    key = hmacSha256(key, service);
    return hmacSha256(key, "aws4_request");
}

std::string signature(std::string_view signingKey, std::string_view stringToSign) {
    return platform::hex(hmacSha256(signingKey, stringToSign));
}

std::string presign(const PresignRequest& request, const Credentials& credentials) {
    if (request.expires < 1 || request.expires > PRESIGN_MAX_SECONDS) {
        throw std::invalid_argument("A presigned address must expire within 1 s to 7 days");
    }
    const std::string date = amzDate(request.now);
    const std::string scope = credentialScope(dateStamp(request.now), request.region);
    Pairs headers = {{"host", request.host}};
    // The type is signed only when given; the client must then send the same Content-Type, or the
    // signature does not match.
    if (!request.contentType.empty()) headers.emplace_back("content-type", request.contentType);

    Pairs params = request.query;
    params.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
    params.emplace_back("X-Amz-Credential", credentials.accessKeyId + "/" + scope);
    params.emplace_back("X-Amz-Date", date);
    params.emplace_back("X-Amz-Expires", std::to_string(request.expires));
    params.emplace_back("X-Amz-SignedHeaders", signedHeaders(headers));
    const std::string query = canonicalQuery(params);

    // The body is not known when the address is signed, so this fixed text stands where its hash
    // would go.
    const std::string canonical =
        canonicalRequest(request.method, request.path, query, headers, "UNSIGNED-PAYLOAD");
    const std::string key =
        signingKey(credentials.secretAccessKey, dateStamp(request.now), request.region);
    const std::string sig = signature(key, stringToSign(date, scope, canonical));
    // The signature cannot cover itself, so it is added after signing, and the query goes out
    // exactly as it was signed.
    return request.origin + request.path + "?" + query + "&X-Amz-Signature=" + sig;
}

}  // namespace s3
