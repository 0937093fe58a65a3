#pragma once

#include "api/body_digest.h"
#include "api/file_identity.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TransferControl;

namespace API {

// What a kept answer may hold by default: the drive's answers about one object are far smaller.
inline constexpr std::size_t ANSWER_MAX = 4 * 1024 * 1024;

// A stretch of a file sent as a request body: `length` bytes from `offset`, of the file as it
// was when the stretch was planned. A file found otherwise, when it is opened or once the
// stretch is read, has changed since.
struct FileRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    FileIdentity file;
};

// One HTTP request as the session sends it. Internal to the API client.
struct HttpRequest {
    std::string method = "GET";  // "GET", "POST" or "PUT"
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    // The body, at most one of the two: bytes (which must outlive the request) or a file streamed
    // from disk. A PUT with neither sends an empty body.
    std::optional<std::string_view> body;
    std::optional<std::filesystem::path> bodyFile;
    // With `bodyFile`: only this stretch of it. The file is opened and checked on every send, so
    // a retry reads the stretch afresh. A whole file is checked against itself as it was opened.
    // Either way the body's last byte is held back, and the transfer fails, when the file has
    // changed while it was read.
    std::optional<FileRange> bodyRange;
    // The digest of the body that goes with it, for the store to verify: computed from the bytes
    // as they are read just before they are sent.
    BodyDigest digest = BodyDigest::None;
    bool keepAnswerBody = true;  // transfers ignore what the store answers
    // A kept answer is refused beyond this many bytes (once decompressed).
    std::size_t answerMax = ANSWER_MAX;
    // Ask the server's leave before the body goes (Expect: 100-continue), so that an address it
    // refuses is answered before the body instead of with a connection it closes mid-body.
    bool askFirst = false;
    TransferControl* control = nullptr;
};

struct HttpResponse {
    std::int64_t status = 0;
    // Header fields of the final answer (after any redirect), values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bytes this request added to its TransferControl's count (0 without one), for a caller that
    // turns the answer into a failure and must take them back.
    std::int64_t counted = 0;

    // The first field named `name`, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

}  // namespace API
