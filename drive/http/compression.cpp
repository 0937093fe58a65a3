/*
 * Decides whether an answer is worth gzipping for a client and does the compression in memory. The
 * decision needs a large enough body, a text-like media type and an Accept-Encoding that takes
 * gzip, with the cheap size check first. The header is cut at commas into entries and each entry
 * at semicolons into parameters, all as views into the caller's text. Compressing is a separate
 * step that does not repeat the decision.
 */
#include "drive/http/compression.h"

#include "platform/header_text.h"

#include <zlib.h>

#include <strings.h>
#include <stdexcept>

namespace drive {
namespace {

constexpr int FAST_LEVEL = 1;

bool sameToken(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the parameters of one Accept-Encoding entry ("q=0.5") leave it wanted.
bool wanted(std::string_view parameters) {
    while (!parameters.empty()) {
        std::size_t end = parameters.find(';');
        std::string_view parameter = platform::trim(parameters.substr(0, end));
        // Without a further semicolon the remainder becomes empty, which ends the loop.
        parameters = end == std::string_view::npos ? "" : parameters.substr(end + 1);
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') ||
            parameter[1] != '=') {
            continue;
        }
        std::string_view value = platform::trim(parameter.substr(2));
        // The weight counts as zero when it holds nothing but zeros and dots, so no number is
        // parsed: "0.000" refuses, "0.001" accepts, and an empty value refuses.
        return value.find_first_not_of("0.") != std::string_view::npos;
    }
    return true;
}

bool compressible(std::string_view contentType) {
    std::string_view media = platform::trim(contentType.substr(0, contentType.find(';')));
    return media.starts_with("text/") || sameToken(media, "application/json") ||
           sameToken(media, "application/javascript") || sameToken(media, "image/svg+xml");
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
    bool gzip = false;
    // Kept apart from the result so that a named gzip overrides "*" in either order: "gzip;q=0, *"
    // refuses, while "br, *" accepts.
    bool gzipNamed = false;
    bool any = false;
    while (!acceptEncoding.empty()) {
        std::size_t end = acceptEncoding.find(',');
        std::string_view entry = acceptEncoding.substr(0, end);
        acceptEncoding = end == std::string_view::npos ? "" : acceptEncoding.substr(end + 1);
        std::size_t semicolon = entry.find(';');
        std::string_view coding = platform::trim(entry.substr(0, semicolon));
        std::string_view parameters =
            semicolon == std::string_view::npos ? "" : entry.substr(semicolon + 1);
        if (sameToken(coding, "gzip") || sameToken(coding, "x-gzip")) {
            gzipNamed = true;
            gzip = wanted(parameters);
        } else if (coding == "*") {
            any = wanted(parameters);
        }
    }
    return gzipNamed ? gzip : any;
}

bool worthCompressing(std::string_view acceptEncoding, std::string_view contentType,
                      std::size_t size) {
    return size >= COMPRESS_FROM_BYTES && compressible(contentType) && acceptsGzip(acceptEncoding);
}

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    // 15 window bits, plus 16 for a gzip header and trailer.
    if (deflateInit2(&stream, FAST_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib could not start");
    }
    // deflateBound gives the largest size the output can reach, so the single Z_FINISH call below
    // has room to end the stream.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    // Cuts the buffer to the bytes written, and the stream is released before the result is
    // checked so that a failure does not leak it.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("zlib could not compress");
    return out;
}

}  // namespace drive
