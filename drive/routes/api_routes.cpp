#include "drive/auth/password.h"
#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "drive/routes/route_util.h"
#include "drive/routes/routes.h"
#include "drive/store/keys.h"
#include "drive/store/media_type.h"
#include "platform/utf8.h"

namespace drive {
namespace {

using nlohmann::json;

// The id of the device mark the request carries, or "" for none.
std::string knownDevice(const DriveContext& drive, const Request& req) {
    // Every mark is tried, so one set by another page of the site hides none.
    for (const std::string& mark : cookiesNamed(req, deviceCookieRules(drive.cookie).name)) {
        const auto device = drive.devices.deviceOf(mark, drive.clock.now());
        // Marks end with "sign out everywhere", as sessions do.
        if (device && device->issued > drive.sessions->endedAllAt()) return device->id;
    }
    return "";
}

void login(DriveContext& drive, const Request& req, Response& res, RequestBody& requestBody) {
    requireOwnOrigin(req, drive);
    // With a declared length, the body has been read before this handler ran.
    if (!req.has_header("Content-Length")) {
        throw DriveError(411, "Send the sign-in with a Content-Length");
    }
    json body = readJsonBody(req, requestBody, LOGIN_BODY_MAX);
    std::string password = stringMember(body, "password");
    LoginOutcome outcome = drive.throttle.attempt(req.remote_addr, knownDevice(drive, req), [&] {
        return verifyPassword(drive.passwordHash, password);
    });
    if (outcome.busy) {
        res.set_header("Retry-After", "1");
        throw DriveError(503, "The drive is busy checking passwords. Try again in a moment.");
    }
    if (outcome.verdict.refused) {
        res.set_header("Retry-After", std::to_string(retryAfterSeconds(outcome.verdict.seconds)));
        throw DriveError(429, refusalMessage(outcome.verdict.seconds));
    }
    if (!outcome.accepted) throw DriveError(401, "Wrong password");
    res.set_header("Set-Cookie",
                   sessionCookie(drive.cookie, drive.sessions->open(), SESSION_SECONDS));
    res.set_header("Set-Cookie",
                   sessionCookie(deviceCookieRules(drive.cookie),
                                 drive.devices.issue(drive.clock.now()), DEVICE_MARK_SECONDS));
    answerJson(res, 200, json::object());
}

void logout(DriveContext& drive, const Request& req, Response& res, RequestBody& requestBody,
            bool everywhere) {
    requireOwnOrigin(req, drive);
    std::string token = requireSession(req, drive);
    readJsonBody(req, requestBody, LOGIN_BODY_MAX);
    if (everywhere) {
        drive.sessions->closeAll();
        drive.storage->endUploadAddresses();
    } else {
        drive.sessions->close(token);
    }
    res.set_header("Set-Cookie", sessionCookie(drive.cookie, "", 0));
    answerJson(res, 200, json::object());
}

// The client's token for one upload run, when it sends one: keys held for it are handed out
// again to the same run.
std::string runToken(const json& body) {
    auto run = body.find("run");
    if (run == body.end()) return "";
    if (!run->is_string() || run->get_ref<const std::string&>().size() > RUN_TOKEN_MAX) {
        throw DriveError(400, "Send \"run\" as a short text");
    }
    return run->get<std::string>();
}

// How the file asks for its key: "key" names the key its run was given for it, null for a file
// that has none yet; a client that sends no "key" leaves the drive to find a key held for the
// run by the file's name.
KeyRequest keyRequest(const json& file) {
    const auto key = file.find("key");
    if (key == file.end()) return KeyRequest::byName();
    if (key->is_null()) return KeyRequest::newFile();
    if (!key->is_string() || key->get_ref<const std::string&>().size() > KEY_MAX) {
        throw DriveError(400, "Send \"key\" as the key the file was given, or null");
    }
    const std::string& held = key->get_ref<const std::string&>();
    return held.empty() ? KeyRequest::newFile() : KeyRequest::heldKey(held);
}

// The key a file is signed for: in NFC, so that names that look the same are the same name, and
// the name stored is the one the user sees.
std::string signedKey(const std::string& prefix, const std::string& name) {
    return platform::nfc(prefix + name);
}

// The media type a file is signed and stored with, from the one its client declared.
std::string signedContentType(const DriveContext& drive, const json& file) {
    return drive.storage->storedContentType(usableContentType(stringMember(file, "contentType")));
}

// One file's entry: its address, or, for a name the drive will not store, the reason alone, so
// that only this file fails.
json signedEntry(DriveContext& drive, const Storage::WantedPut& file, const std::string& run,
                 const std::string& session) {
    if (auto problem = keyProblem(file.key)) {
        return {{"error", "Bad name " + quotedKey(file.key) + ": " + *problem}};
    }
    try {
        const Storage::SignedPut put = drive.storage->signPuts({file}, run, session).at(0);
        return {{"url", put.url}, {"contentType", file.contentType}, {"key", put.key}};
    } catch (const DriveError& error) {
        // No free numbered form of the name is left.
        if (error.status != 409) throw;
        return {{"error", error.what()}};
    }
}

json signUploads(DriveContext& drive, const json& body, const std::string& session) {
    std::string prefix = stringMember(body, "prefix");
    std::string run = runToken(body);
    auto files = body.find("files");
    if (files == body.end() || !files->is_array())
        throw DriveError(400, "Send \"files\" as a list");
    if (files->size() > FILES_PER_REQUEST_MAX) {
        throw DriveError(413, "Send at most " + std::to_string(FILES_PER_REQUEST_MAX) + " files");
    }
    std::vector<Storage::WantedPut> wanted;
    // The whole request is checked before any key is held, so a malformed one holds nothing.
    for (const json& file : *files) {
        if (!file.is_object()) throw DriveError(400, "Send each file as an object");
        wanted.push_back({signedKey(prefix, stringMember(file, "name")),
                          signedContentType(drive, file), keyRequest(file)});
    }
    // Names the drive will store are signed together; the others get their reason alone.
    std::vector<Storage::WantedPut> usable;
    for (const Storage::WantedPut& file : wanted) {
        if (!keyProblem(file.key)) usable.push_back(file);
    }
    std::vector<Storage::SignedPut> puts;
    try {
        puts = drive.storage->signPuts(usable, run, session);
    } catch (const DriveError& error) {
        // No free numbered form is left for some name: sign one by one, so only that file
        // fails.
        if (error.status != 409) throw;
        json answer = json::array();
        for (const Storage::WantedPut& file : wanted)
            answer.push_back(signedEntry(drive, file, run, session));
        return {{"files", answer},
                {"expiresIn", PUT_ADDRESS_SECONDS},
                {"digest", drive.storage->bodyDigest()}};
    }
    json answer = json::array();
    std::size_t next = 0;
    for (const Storage::WantedPut& file : wanted) {
        if (keyProblem(file.key)) {
            answer.push_back(signedEntry(drive, file, run, session));
            continue;
        }
        const Storage::SignedPut& put = puts[next++];
        answer.push_back({{"url", put.url}, {"contentType", file.contentType}, {"key", put.key}});
    }
    return {{"files", answer},
            {"expiresIn", PUT_ADDRESS_SECONDS},
            {"digest", drive.storage->bodyDigest()}};
}

json startMultipart(DriveContext& drive, const json& body, const std::string& session) {
    std::string key = signedKey(stringMember(body, "prefix"), stringMember(body, "name"));
    std::int64_t parts = integerMember(body, "parts");
    std::string contentType = signedContentType(drive, body);
    // A new upload ("key": null) is handed no key held for its run by the name alone, which
    // would end another file's upload of the same name.
    const KeyRequest request = keyRequest(body);
    if (request.kind == KeyRequest::Kind::HeldKey) throw DriveError(400, "Send \"key\" as null");
    Storage::SignedUpload upload =
        drive.storage->startUpload({key, contentType, request}, parts, runToken(body), session);
    return {{"key", upload.key},
            {"uploadId", upload.id},
            {"urls", upload.urls},
            {"digest", drive.storage->bodyDigest()}};
}

json completeMultipart(DriveContext& drive, const json& body) {
    std::string key = stringMember(body, "key");
    requireUsableKey(key);
    std::string uploadId = stringMember(body, "uploadId");
    auto list = body.find("parts");
    if (list == body.end() || !list->is_array()) throw DriveError(400, "Send \"parts\" as a list");
    if (list->size() > static_cast<std::size_t>(PARTS_MAX)) {
        throw DriveError(400, "An upload has at most " + std::to_string(PARTS_MAX) + " parts");
    }
    std::vector<PartEtag> parts;
    for (const json& part : *list) {
        if (!part.is_object()) throw DriveError(400, "Send each part as an object");
        parts.push_back({integerMember(part, "partNumber"), stringMember(part, "etag")});
    }
    ObjectInfo object = drive.storage->completeUpload(uploadId, key, parts);
    json answer = {{"key", object.key}};
    // A store may name no ETag in its completion; the drive then says none rather than wait.
    if (!object.etag.empty()) answer["etag"] = "\"" + object.etag + "\"";
    return answer;
}

json abortMultipart(DriveContext& drive, const json& body) {
    std::string key = stringMember(body, "key");
    requireUsableKey(key);
    drive.storage->abortUpload(stringMember(body, "uploadId"), key);
    return json::object();
}

std::int64_t linkDays(std::optional<std::int64_t> days) {
    if (!days || *days < LINK_DAYS_MIN || *days > LINK_DAYS_MAX) {
        throw DriveError(400, "\"days\" must be a whole number from " +
                                  std::to_string(LINK_DAYS_MIN) + " to " +
                                  std::to_string(LINK_DAYS_MAX));
    }
    return *days;
}

json makeLink(DriveContext& drive, const Request& req) {
    std::string key = req.get_param_value("key");
    requireUsableKey(key);
    std::string days = req.get_param_value("days");
    bool wellFormed = days.size() == 1 && days[0] >= '0' && days[0] <= '9';
    std::int64_t count =
        linkDays(wellFormed ? std::optional<std::int64_t>(days[0] - '0') : std::nullopt);
    auto object = drive.storage->find(key);
    if (!object) throw DriveError(404, "No such file");
    json answer = {
        {"url", drive.storage->link(*object, req.get_param_value("inline") == "1", count)}};
    drive.storage->noteShared(key, drive.clock.now() + static_cast<double>(count) * 86'400);
    return answer;
}

// The links of a batch, or every key of it that holds no object, in batch order.
struct BatchLinks {
    json urls = json::array();
    std::vector<std::string> missing;
};

// {"keys": [...], "days": n, "inline": true|false}: one link per key, in the same order, each
// made as "api/link" makes it. Every key is looked up before any link is made, so a batch with a
// key that holds no object makes none.
BatchLinks makeLinks(DriveContext& drive, const json& body) {
    auto keys = body.find("keys");
    if (keys == body.end() || !keys->is_array()) throw DriveError(400, "Send \"keys\" as a list");
    if (keys->size() > KEYS_PER_LINK_REQUEST_MAX) {
        throw DriveError(413,
                         "Send at most " + std::to_string(KEYS_PER_LINK_REQUEST_MAX) + " keys");
    }
    const std::int64_t days =
        linkDays(body.contains("days") ? std::optional<std::int64_t>(integerMember(body, "days"))
                                       : std::nullopt);
    auto inlineFlag = body.find("inline");
    if (inlineFlag != body.end() && !inlineFlag->is_boolean()) {
        throw DriveError(400, "Send \"inline\" as true or false");
    }
    const bool inlineDisposition = inlineFlag != body.end() && inlineFlag->get<bool>();
    for (const json& key : *keys) {
        if (!key.is_string()) throw DriveError(400, "Send each key as a string");
        requireUsableKey(key.get_ref<const std::string&>());
    }
    std::vector<ObjectInfo> objects;
    objects.reserve(keys->size());
    BatchLinks batch;
    for (const json& key : *keys) {
        auto object = drive.storage->find(key.get<std::string>());
        if (!object) {
            batch.missing.push_back(key.get<std::string>());
        } else if (batch.missing.empty()) {
            objects.push_back(std::move(*object));
        }
    }
    if (!batch.missing.empty()) return batch;
    const double until = drive.clock.now() + static_cast<double>(days) * 86'400;
    for (const ObjectInfo& object : objects) {
        batch.urls.push_back(drive.storage->link(object, inlineDisposition, days));
        drive.storage->noteShared(object.key, until);
    }
    return batch;
}

}  // namespace

void installApiRoutes(Router& server, DriveContext& drive) {
    server.Get("/api/me", [&drive](const Request& req, Response& res, RequestBody&) {
        answerJson(res, 200, {{"authed", sessionOf(req, drive).has_value()}});
    });
    // Where the drive is reached, so that its page opened at another address can say where to go.
    server.Get("/api/site", [&drive](const Request&, Response& res, RequestBody&) {
        answerJson(res, 200, {{"address", drive.publicUrl}, {"origins", drive.ownOrigins}});
    });
    server.Post("/api/login", [&drive](const Request& req, Response& res, RequestBody& body) {
        guarded(res, [&] { login(drive, req, res, body); });
    });
    server.Post("/api/logout", [&drive](const Request& req, Response& res, RequestBody& body) {
        guarded(res, [&] { logout(drive, req, res, body, false); });
    });
    server.Post("/api/logout-everywhere",
                [&drive](const Request& req, Response& res, RequestBody& body) {
                    guarded(res, [&] { logout(drive, req, res, body, true); });
                });
    postJsonRoute(server, "/api/upload-urls", drive,
                  [&drive](const json& body, const std::string& session) {
                      return signUploads(drive, body, session);
                  });
    postJsonRoute(server, "/api/multipart/start", drive,
                  [&drive](const json& body, const std::string& session) {
                      return startMultipart(drive, body, session);
                  });
    postJsonRoute(
        server, "/api/multipart/complete", drive,
        [&drive](const json& body, const std::string&) { return completeMultipart(drive, body); });
    postJsonRoute(
        server, "/api/multipart/abort", drive,
        [&drive](const json& body, const std::string&) { return abortMultipart(drive, body); });
    server.Get("/api/link", [&drive](const Request& req, Response& res, RequestBody&) {
        guarded(res, [&] {
            requireSession(req, drive);
            answerJson(res, 200, makeLink(drive, req));
        });
    });
    // A key that holds no object fails the batch with 404, naming the first such key in
    // "missing" and all of them in "missingKeys" (so that a client learns in one request which
    // keys hold objects): a drive without this route answers 404 too, without them, and the
    // client then asks key by key.
    server.Post("/api/links", [&drive](const Request& req, Response& res, RequestBody& body) {
        guarded(res, [&] {
            requireOwnOrigin(req, drive);
            requireSession(req, drive);
            BatchLinks batch = makeLinks(drive, readJsonBody(req, body, JSON_BODY_MAX));
            if (!batch.missing.empty()) {
                answerJson(res, 404,
                           {{"error", "No such file"},
                            {"missing", batch.missing.front()},
                            {"missingKeys", std::move(batch.missing)}});
            } else {
                answerJson(res, 200, {{"urls", std::move(batch.urls)}});
            }
        });
    });
}

}  // namespace drive
