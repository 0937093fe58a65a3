/*
 * Makes and checks signed addresses for uploading an object, uploading a part and fetching an
 * object. The address functions put the expiry and an HMAC-SHA-256 signature into the query; the
 * check functions rebuild the same field list from a request and compare. Nothing is recorded per
 * address, so one holds until its expiry or until the secret changes. Each pair, such as
 * putAddress and checkPut, must list the same fields in the same order, or no signature will
 * match.
 */
#include "drive/auth/signing.h"

#include "drive/common/encoding.h"
#include "drive/common/sodium_init.h"
#include "platform/atomic_file.h"
#include "platform/percent_encoding.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace drive {
namespace {

constexpr std::size_t SECRET_BYTES = crypto_auth_hmacsha256_KEYBYTES;

// Puts each field's length before it, so that different lists cannot run together into one text:
// {"ab", "c"} gives "2:ab1:c" while {"a", "bc"} gives "1:a2:bc".
std::string message(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (std::string_view field : fields) {
        out += std::to_string(field.size());
        out += ':';
        out += field;
    }
    return out;
}

std::string mac(const std::string& secret, std::initializer_list<std::string_view> fields) {
    std::string text = message(fields);
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           reinterpret_cast<const unsigned char*>(secret.data()));
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string query(std::string_view expires, std::string_view signature) {
    return "e=" + std::string(expires) + "&s=" + std::string(signature);
}

// The signature is judged first, so Expired is reported only for an address that was really signed
// here. An address still counts during the second it names, since only a later time is Expired.
SignatureCheck judge(bool signatureMatches, std::string_view expires, double now) {
    if (!signatureMatches) return SignatureCheck::Invalid;
    // The signature covers the expiry text, so it is a run of digits we wrote ourselves.
    double expiresAt = 0;
    for (char c : expires) expiresAt = expiresAt * 10 + (c - '0');
    return now > expiresAt ? SignatureCheck::Expired : SignatureCheck::Valid;
}

// Runs before the signature check in each check function. Twelve digits at most keep the sum in
// judge() exact in a double.
bool wellFormedExpiry(std::string_view expires) {
    if (expires.empty() || expires.size() > 12) return false;
    for (char c : expires) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

Signer::Signer(std::string secret) : secret_(std::move(secret)) {
    // The HMAC calls take no key length and read exactly SECRET_BYTES, so a shorter secret would
    // be read past its end.
    if (secret_.size() != SECRET_BYTES) throw std::invalid_argument("signing secret of wrong size");
}

std::string Signer::sign(std::initializer_list<std::string_view> fields) const {
    return base64url(mac(secret_, fields));
}

bool Signer::matches(std::initializer_list<std::string_view> fields,
                     std::string_view signature) const {
    auto given = fromBase64url(signature);
    // The verify call reads a full-length MAC from this buffer, so a shorter one must be turned
    // away first. It compares in constant time, which a plain == would not.
    if (!given || given->size() != crypto_auth_hmacsha256_BYTES) return false;
    std::string text = message(fields);
    return crypto_auth_hmacsha256_verify(
               reinterpret_cast<const unsigned char*>(given->data()),
               reinterpret_cast<const unsigned char*>(text.data()), text.size(),
               reinterpret_cast<const unsigned char*>(secret_.data())) == 0;
}

std::string loadOrCreateSecret(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    ensureSodium();
    if (fs::exists(file)) {
        // Narrows an existing file to its owner before reading it, whatever permissions it had,
        // for instance after being copied.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        std::ifstream in(file, std::ios::binary);
        std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Catches a file that exists but could not be opened, which would otherwise look like an
        // empty, damaged one.
        if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + file.string());
        if (secret.size() != SECRET_BYTES) {
            throw std::runtime_error(file.string() +
                                     " is damaged; remove it to make a new secret "
                                     "(every signed address and link ends)");
        }
        return secret;
    }
    std::string secret(SECRET_BYTES, '\0');
    randombytes_buf(secret.data(), secret.size());
    // Written before it is returned, so nothing gets signed with a secret that the next run would
    // not find.
    platform::writeFileAtomically(file, secret);
    return secret;
}

// The key is signed as it is and percent-encoded only in the path, so checkPut needs the decoded
// key. The content type is signed but does not appear in the address: the upload has to state the
// same type for the signature to match.
std::string putAddress(const Signer& signer, std::string_view base, std::string_view key,
                       std::string_view contentType, std::int64_t expires) {
    std::string e = std::to_string(expires);
    // Every address is one of its own, even for the same key, type and second.
    std::string n(12, '\0');
    randombytes_buf(n.data(), n.size());
    n = base64url(n);
    return std::string(base) + "put/" + platform::percentEncode(key, platform::Slashes::Keep) +
           "?e=" + e + "&n=" + n + "&s=" + signer.sign({"put", key, contentType, e, n});
}

// The part number is signed as decimal text, and checkPart compares text: an address made for part
// 3 does not match "03".
std::string partAddress(const Signer& signer, std::string_view base, std::string_view uploadId,
                        std::int64_t part, std::int64_t expires) {
    std::string e = std::to_string(expires);
    std::string n = std::to_string(part);
    return std::string(base) + "part/" + std::string(uploadId) + "/" + n + "?" +
           query(e, signer.sign({"part", uploadId, n, e}));
}

// The disposition is signed along with the rest, so changing "attachment" to "inline" in the
// address breaks the signature.
std::string linkAddress(const Signer& signer, std::string_view base, std::string_view key,
                        std::string_view version, bool inlineDisposition, std::int64_t expires) {
    std::string e = std::to_string(expires);
    std::string_view d = inlineDisposition ? "inline" : "attachment";
    return std::string(base) + "s/" + platform::percentEncode(key, platform::Slashes::Keep) +
           "?v=" + std::string(version) + "&d=" + std::string(d) + "&" +
           query(e, signer.sign({"link", key, version, d, e}));
}

// The leading "put" field, like "part" and "link" in the others, keeps a signature made for one
// kind of address from passing for another.
SignatureCheck checkPut(const Signer& signer, std::string_view key, std::string_view contentType,
                        std::string_view expires, std::string_view nonce,
                        std::string_view signature, double now) {
    return judge(wellFormedExpiry(expires) &&
                     signer.matches({"put", key, contentType, expires, nonce}, signature),
                 expires, now);
}

SignatureCheck checkPart(const Signer& signer, std::string_view uploadId, std::string_view part,
                         std::string_view expires, std::string_view signature, double now) {
    // && stops at a malformed expiry, so the signature is not computed for it, and judge() returns
    // Invalid before reading its characters.
    return judge(
        wellFormedExpiry(expires) && signer.matches({"part", uploadId, part, expires}, signature),
        expires, now);
}

// Version and disposition must arrive exactly as linkAddress signed them; a link to one version
// does not open another.
SignatureCheck checkLink(const Signer& signer, std::string_view key, std::string_view version,
                         std::string_view disposition, std::string_view expires,
                         std::string_view signature, double now) {
    return judge(wellFormedExpiry(expires) &&
                     signer.matches({"link", key, version, disposition, expires}, signature),
                 expires, now);
}

}  // namespace drive
