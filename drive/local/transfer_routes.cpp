#include "drive/common/drive_error.h"
#include "drive/local/body_check.h"
#include "drive/local/local_routes.h"
#include "drive/local/local_storage.h"
#include "drive/routes/route_util.h"
#include "drive/store/keys.h"
#include "platform/hex.h"

#include <cerrno>
#include <filesystem>

namespace drive {
namespace {

void requireSignature(SignatureCheck check) {
    if (check == SignatureCheck::Invalid) {
        throw DriveError(403, "The address's signature does not match the request");
    }
    if (check == SignatureCheck::Expired) throw DriveError(403, "The address has expired");
}

std::optional<std::string_view> header(const Request& req, const std::string& name) {
    const auto found = req.headers.find(name);
    if (found == req.headers.end()) return std::nullopt;
    return found->second;
}

// Streams the request's body into a temporary file and finishes it, checking it against the
// digest its client sent (body_check.h) as it arrives. When the client goes away before the
// end, or the bytes do not match, the file goes with the body.
std::unique_ptr<BodyFile> receive(LocalStorage& storage, const Request& req,
                                  RequestBody& requestBody) {
    const ExpectedDigest expected =
        expectedDigest(header(req, "x-amz-checksum-crc32c"), header(req, "Content-MD5"));
    auto body = storage.store().newBody();
    // A failure to write must not travel through the HTTP library's reading loop; it is kept
    // and thrown once reading has stopped.
    std::optional<DriveError> failure;
    bool complete = requestBody.read([&](const char* data, std::size_t size) {
        try {
            body->append(data, size);
            return true;
        } catch (const DriveError& error) {
            failure.emplace(error);
            return false;
        }
    });
    if (failure) throw *failure;
    if (!complete) throw DriveError(400, "The body ended early");
    body->finish();
    checkDigest(expected, body->crc32c(), *platform::fromHex(body->md5()));
    return body;
}

// An upload's id is 32 lowercase hexadecimal digits, a part's number a run of digits.
bool partTargetWellFormed(std::string_view uploadId, std::string_view number) {
    auto all = [](std::string_view text, std::string_view allowed) {
        return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
    };
    return uploadId.size() == 32 && all(uploadId, "0123456789abcdef") && all(number, "0123456789");
}

// An upload address in use: released when its upload fails, so that it may be tried again.
class AddressClaim {
  public:
    AddressClaim(UploadAddresses& uploads, std::string signature)
        : uploads_(uploads), signature_(std::move(signature)) {
        if (!uploads_.claim(signature_)) {
            throw DriveError(403, "This upload address has been used already");
        }
    }
    ~AddressClaim() {
        if (!done_) uploads_.release(signature_);
    }
    AddressClaim(const AddressClaim&) = delete;
    AddressClaim& operator=(const AddressClaim&) = delete;
    // Before the object is stored: an address is kept as used before anyone can see what it
    // stored, and nothing is stored when it cannot be kept.
    void use(std::int64_t expires) {
        try {
            uploads_.used(signature_, expires);
        } catch (const std::filesystem::filesystem_error& error) {
            const int cause = error.code().value();
            if (cause == ENOSPC || cause == EDQUOT) {
                throw DriveError(507, "The drive is out of disk space");
            }
            throw DriveError(
                500, "Could not keep the upload address as used: " + error.code().message());
        }
        done_ = true;
    }

  private:
    UploadAddresses& uploads_;
    std::string signature_;
    bool done_ = false;
};

void putObject(LocalStorage& storage, const Request& req, Response& res, RequestBody& requestBody) {
    std::string key = req.matches[1];
    std::string expires = req.get_param_value("e");
    std::string signature = req.get_param_value("s");
    requireSignature(checkPut(*storage.uploads().signer(), key,
                              req.get_header_value("Content-Type"), expires,
                              req.get_param_value("n"), signature, storage.clock().now()));
    if (keyProblem(key)) throw DriveError(400, "Bad key");
    // Refused before the bytes travel, and checked again once they are here.
    if (storage.store().find(key)) {
        throw DriveError(409, "A file is already stored as " + quotedKey(key));
    }
    AddressClaim claim(storage.uploads(), signature);
    auto body = receive(storage, req, requestBody);
    // A signed expiry is a run of at most 12 digits.
    claim.use(std::stoll(expires));
    ObjectInfo object =
        storage.store().storeObject(*body, key, req.get_header_value("Content-Type"));
    res.status = 200;
    res.set_header("ETag", "\"" + object.etag + "\"");
}

void putPart(LocalStorage& storage, const Request& req, Response& res, RequestBody& requestBody) {
    std::string uploadId = req.matches[1];
    std::string number = req.matches[2];
    if (!partTargetWellFormed(uploadId, number)) throw DriveError(404, "Not found");
    requireSignature(checkPart(*storage.uploads().signer(), uploadId, number,
                               req.get_param_value("e"), req.get_param_value("s"),
                               storage.clock().now()));
    std::int64_t part = number.size() > 6 ? 0 : std::stoll(number);
    storage.store().checkPart(uploadId, part);
    auto body = receive(storage, req, requestBody);
    std::string etag = storage.store().storePart(uploadId, part, *body);
    res.status = 200;
    res.set_header("ETag", "\"" + etag + "\"");
}

}  // namespace

void installTransferRoutes(Router& server, LocalStorage& storage) {
    server.Put("/put/**", [&storage](const Request& req, Response& res, RequestBody& body) {
        guarded(res, [&] { putObject(storage, req, res, body); });
    });
    server.Put("/part/*/*", [&storage](const Request& req, Response& res, RequestBody& body) {
        guarded(res, [&] { putPart(storage, req, res, body); });
    });
}

}  // namespace drive
