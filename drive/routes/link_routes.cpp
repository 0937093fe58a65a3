/*
 * Serves stored files to whoever holds a signed link, with no session asked for. A request has its
 * signature and expiry checked first, then the key is looked up and its bytes are opened, and last
 * the Range headers decide between a whole answer, a part and a refusal. The open descriptor
 * passes to the response at the end; every earlier return after the open closes it itself.
 */
#include "drive/routes/routes.h"
#include "drive/store/keys.h"
#include "drive/store/link.h"
#include "drive/store/local_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace drive {
namespace {

void setProtections(Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", LINK_CONTENT_SECURITY_POLICY);
    // The link's address is its key; it must not leak to sites its page links to.
    res.set_header("Referrer-Policy", "no-referrer");
}

// Refusals carry the same protections as files, and no-store keeps a cached one from outliving its
// cause.
void answerPage(Response& res, int status, const char* text) {
    res.status = status;
    setProtections(res);
    res.set_header("Cache-Control", "no-store");
    res.set_content(linkErrorPage(text), "text/html; charset=utf-8");
}

void serveLink(LocalStorage& storage, const Request& req, Response& res) {
    std::string key = req.matches[1];
    std::string disposition = req.get_param_value("d");
    std::string version = req.get_param_value("v");
    SignatureCheck check =
        checkLink(storage.signer(), key, version, disposition, req.get_param_value("e"),
                  req.get_param_value("s"), storage.clock().now());
    if (check == SignatureCheck::Invalid) return answerPage(res, 403, "This link is not valid.");
    if (check == SignatureCheck::Expired) return answerPage(res, 410, "This link has expired.");
    auto object = storage.store().find(key);
    // A link is bound to one stored version: if the key now holds an object with another id, the
    // old link answers 404 rather than showing the new content.
    if (!object || object->id != version) {
        return answerPage(res, 404, "The file of this link is no longer stored.");
    }
    int fd = ::open(storage.store().bytesOf(*object).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return answerPage(res, 404, "The file of this link is no longer stored.");
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return answerPage(res, 500, "The file could not be read.");
    }
    // The size comes from the open descriptor, so the range is worked out against the very file
    // that will be streamed.
    std::int64_t size = info.st_size;

    std::string etag = "\"" + object->etag + "\"";
    std::string rangeHeader = req.get_header_value("Range");
    // An If-Range that names another ETag drops the range, so a client resuming a download does
    // not join bytes of two different contents.
    if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag) rangeHeader.clear();
    ByteRange range = requestedRange(rangeHeader, size);

    setProtections(res);
    res.set_header("ETag", etag);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "private");
    res.set_header("Content-Disposition",
                   contentDisposition(fileName(object->key), disposition == "inline"));
    if (range.kind == ByteRange::Unsatisfiable) {
        ::close(fd);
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
        // Both ends are inclusive: bytes 0 to 99 of a 1000-byte file give length 100 and "bytes
        // 0-99/1000".
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
    }
    // The answer streams the bytes from the file and closes it.
    res.set_file(fd, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(length),
                 object->contentType);
}

}  // namespace

void installLinkRoutes(Router& server, LocalStorage& storage) {
    // The pattern takes slashes too, so a key with folders arrives whole as the first match.
    server.Get("/s/(.+)", [&storage](const Request& req, Response& res, RequestBody&) {
        serveLink(storage, req, res);
    });
}

}  // namespace drive
