/*
 * Serves stored objects to holders of signed links. A request passes through serveLink in a fixed
 * order: the signature and expiry are checked, then the object is looked up and compared with the
 * version the link names, then its bytes are opened, and only then are headers and the range
 * decided. Each failure ends in a small HTML page from answerPage. The body itself is pulled later
 * through a content provider that shares ownership of the opened bytes.
 */
#include "drive/local/local_routes.h"
#include "drive/local/local_storage.h"
#include "drive/store/keys.h"
#include "drive/store/link.h"
#include "platform/crc32c.h"

#include <memory>
#include <vector>

namespace drive {
namespace {

void setProtections(Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", LINK_CONTENT_SECURITY_POLICY);
    // The link's address is its key; it must not leak to sites its page links to.
    res.set_header("Referrer-Policy", "no-referrer");
}

void answerPage(Response& res, int status, const char* text) {
    res.status = status;
    setProtections(res);
    // Keeps caches from storing the error and showing it after the link's state has changed.
    res.set_header("Cache-Control", "no-store");
    res.set_content(linkErrorPage(text), "text/html; charset=utf-8");
}

void serveLink(LocalStorage& storage, const Request& req, Response& res) {
    std::string key = req.matches[1];
    std::string disposition = req.get_param_value("d");
    std::string version = req.get_param_value("v");
    // The key, version and disposition all go into the check along with the expiry and signature,
    // and the store is not consulted until it passes, so an invalid link gets the same answer
    // whether or not its key exists.
    SignatureCheck check =
        checkLink(storage.signer(), key, version, disposition, req.get_param_value("e"),
                  req.get_param_value("s"), storage.clock().now());
    if (check == SignatureCheck::Invalid) return answerPage(res, 403, "This link is not valid.");
    if (check == SignatureCheck::Expired) return answerPage(res, 410, "This link has expired.");
    auto object = storage.store().find(key);
    // 410 tells the holder that the object is still there but sharing was stopped; 404 covers a
    // missing object and a key that now holds other bytes.
    switch (linkFinds(object, version)) {
        case LinkFinds::Object:
            break;
        case LinkFinds::Unshared:
            return answerPage(res, 410, "This file is no longer shared.");
        case LinkFinds::Nothing:
            return answerPage(res, 404, "The file of this link is no longer stored.");
    }
    // The lookup and this opening are separate steps, so the object may vanish between them; that
    // gives the same 404 as an object not found.
    std::shared_ptr<ObjectBytes> bytes = storage.store().openBytes(*object);
    if (!bytes) return answerPage(res, 404, "The file of this link is no longer stored.");
    std::int64_t size = bytes->size();

    std::string etag = "\"" + object->etag + "\"";
    std::string rangeHeader = req.get_header_value("Range");
    // The client holds part of a different version if its If-Range differs from the current ETag.
    // Dropping the range sends the whole file, so it cannot join pieces of two versions.
    if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag) rangeHeader.clear();
    ByteRange range = requestedRange(rangeHeader, size);

    setProtections(res);
    res.set_header("ETag", etag);
    // The whole content's digest, whatever range is sent, for the recipient to check it by.
    if (object->crc32c)
        res.set_header("Repr-Digest", "crc32c=:" + platform::crc32cBase64(*object->crc32c) + ":");
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "private");
    res.set_header("Content-Disposition",
                   contentDisposition(fileName(object->key), disposition == "inline"));
    if (range.kind == ByteRange::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("", "text/plain");
        return;
    }
    std::int64_t first = 0;
    std::int64_t length = size;
    res.status = 200;
    if (range.kind == ByteRange::Part) {
        first = range.first;
        // Both ends of a range are inclusive: 500-599 of a 1000-byte object gives a length of 100
        // and "bytes 500-599/1000".
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
    }
    res.set_content_provider(static_cast<std::uint64_t>(length), object->contentType,
                             [bytes, first](std::uint64_t offset, char* into, std::size_t wanted) {
                                 // The provider's offset counts from the start of the answer, so
                                 // the range's first byte is added: offset 20 of range 500-599
                                 // reads at 520. A read may return fewer bytes than wanted, as it
                                 // stops at the end of each underlying file.
                                 return bytes->read(first + static_cast<std::int64_t>(offset), into,
                                                    wanted);
                             });
}

}  // namespace

void installLinkRoutes(Router& server, LocalStorage& storage) {
    // The "**" takes the rest of the path with its slashes, so keys inside folders work. The
    // handler keeps a reference to the storage, which must outlive the router.
    server.Get("/s/**", [&storage](const Request& req, Response& res, RequestBody&) {
        serveLink(storage, req, res);
    });
}

}  // namespace drive
