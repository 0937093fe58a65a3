// A drive for benchmarks: signs every upload, opens multipart uploads, makes links, and reads and
// drops every byte sent to its store, so that only the client's cost is measured. Always signed
// in. Prints its port on standard output once it listens, then serves until killed. It asks
// clients for the body digest a store verifies, "crc32c" (the drive's own store, the default) or
// "md5" (S3 stores), or for none, and checks none of them: only their cost to the client shows.
//
//   discard_drive [crc32c|md5|none]

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

void answer(Response& res, const nlohmann::json& body) {
    res.set_content(body.dump(), "application/json");
}

// Reads the body in pieces and keeps none of it.
std::size_t discard(const ContentReader& read) {
    std::size_t received = 0;
    read([&received](const char*, std::size_t length) {
        received += length;
        return true;
    });
    return received;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string digest = argc > 1 ? argv[1] : "crc32c";
    if (digest != "crc32c" && digest != "md5" && digest != "none") {
        std::fprintf(stderr, "usage: discard_drive [crc32c|md5|none]\n");
        return 2;
    }
    httplib::Server server;
    // One thread per open connection: an idle kept-alive connection holds its thread, and a
    // client may have 4 files of 6 parts each in flight.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Without it a reused connection waits out the client's delayed acknowledgement (about
    // 40 ms) whenever an answer goes out in two writes.
    server.set_tcp_nodelay(true);
    // Connections stay open for as many requests as clients send, so reuse shows.
    server.set_keep_alive_max_count(1'000'000);
    std::string origin;
    std::atomic<long long> uploads{0};

    server.Get("/api/me", [](const Request&, Response& res) { answer(res, {{"authed", true}}); });
    server.Post("/api/upload-urls", [&origin, &digest](const Request& req, Response& res) {
        const auto body = nlohmann::json::parse(req.body);
        const std::string prefix = body["prefix"];
        nlohmann::json files = nlohmann::json::array();
        for (const auto& file : body["files"]) {
            files.push_back({{"url", origin + "/objects/" + std::to_string(files.size())},
                             {"contentType", file["contentType"]},
                             {"key", prefix + file["name"].get<std::string>()}});
        }
        answer(res, {{"files", files}, {"digest", digest}});
    });
    server.Post("/api/multipart/start", [&origin, &uploads, &digest](const Request& req,
                                                                     Response& res) {
        const auto body = nlohmann::json::parse(req.body);
        const std::string id = std::to_string(++uploads);
        nlohmann::json urls = nlohmann::json::array();
        for (long long n = 1; n <= body["parts"].get<long long>(); ++n) {
            urls.push_back(origin + "/parts/" + id + "/" + std::to_string(n));
        }
        answer(res, {{"key", body["prefix"].get<std::string>() + body["name"].get<std::string>()},
                     {"uploadId", id},
                     {"urls", urls},
                     {"digest", digest}});
    });
    for (const char* path : {"/api/multipart/complete", "/api/multipart/abort"}) {
        server.Post(path,
                    [](const Request&, Response& res) { answer(res, nlohmann::json::object()); });
    }
    server.Get("/api/link", [&origin](const Request& req, Response& res) {
        answer(res,
               {{"url", origin + "/links/" +
                            std::to_string(std::hash<std::string>{}(req.get_param_value("key")))}});
    });
    server.Put(R"(/parts/.*)", [](const Request&, Response& res, const ContentReader& read) {
        // Built by appending: GCC 12 at -O3 warns wrongly (-Wrestrict) about "+" here.
        std::string etag = "\"";
        etag.append(std::to_string(discard(read))).append("\"");
        res.set_header("ETag", etag);
    });
    server.Put(R"(/objects/.*)",
               [](const Request&, Response&, const ContentReader& read) { discard(read); });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "discard_drive: cannot listen on 127.0.0.1\n");
        return 1;
    }
    origin = "http://127.0.0.1:" + std::to_string(port);
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
