/*
 * Adds upload addresses and download links to the test drive as routes on its server. A link is
 * made by newLink, which records address and key in the shared state; a later GET on that address
 * looks the key up there and serves the object's current bytes. Batch links and held parts are
 * registered only when a test asks for them. The state's mutex guards the link table and the
 * held-part count, since handlers and the test use both from different threads.
 */
#include "tests/support/upload_drive.h"

UploadDrive::UploadDrive() : UploadDrive(Options{}) {}

UploadDrive::UploadDrive(Options options) : TestDrive(std::move(options)) { addRoutes(); }

bool UploadDrive::refused(const DriveRequest& request) const {
    return options().requireSession && !authorized(request);
}

void UploadDrive::addRoutes() {
    server().route("POST", "/api/upload-urls", [this](const DriveRequest& request) {
        if (refused(request)) return Reply::json(401, {{"error", "Not signed in"}});
        const nlohmann::json body = request.json();
        if (!body.is_object() || !body.contains("prefix") || !body["prefix"].is_string() ||
            !body.contains("files") || !body["files"].is_array()) {
            return Reply::json(400, {{"error", "Bad request"}});
        }
        nlohmann::json files = nlohmann::json::array();
        // One bad entry refuses the whole request, so the client never gets a shorter list than it
        // asked for.
        for (const nlohmann::json& file : body["files"]) {
            if (!file.is_object() || !file.contains("name") || !file["name"].is_string() ||
                !file.contains("contentType") || !file["contentType"].is_string()) {
                return Reply::json(400, {{"error", "Bad file entry"}});
            }
            const std::string key =
                body["prefix"].get<std::string>() + file["name"].get<std::string>();
            files.push_back(
                {{"url", objectUrl(key)}, {"contentType", file["contentType"]}, {"key", key}});
        }
        return Reply::json(200, {{"files", files}});
    });

    server().route("GET", "/api/link", [this](const DriveRequest& request) {
        if (refused(request)) return Reply::json(401, {{"error", "Not signed in"}});
        const auto key = request.query.find("key");
        // A request without a key gets the same 404 as a key that holds no object.
        const auto url = key == request.query.end() ? std::nullopt : newLink(key->second);
        if (!url) return Reply::json(404, {{"error", "No such file"}});
        return Reply::json(200, {{"url", *url}});
    });

    server().route("GET", "/links/*", [this, state = state_](const DriveRequest& request) {
        std::string key;
        {
            std::lock_guard lock(state->mutex);
            // base() ends in a slash and the path starts with one, so the path's first character
            // is dropped: "/links/1" becomes base() + "links/1", the form newLink stored.
            const auto found = state->links.find(base() + request.path.substr(1));
            if (found == state->links.end()) return Reply::empty(404);
            key = found->second;
        }
        const auto stored = object(key);
        if (!stored) return Reply::empty(404);
        return Reply::text(200, stored->body, stored->contentType);
    });
}

std::optional<std::string> UploadDrive::newLink(const std::string& key) {
    if (!object(key)) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    // Links are never removed, so the table's size plus one is an unused number: the first is
    // "links/1", the next "links/2". Asking twice for one key gives two addresses.
    const std::string url = base() + "links/" + std::to_string(state_->links.size() + 1);
    state_->links[url] = key;
    return url;
}

void UploadDrive::offerBatchLinks() {
    server().route("POST", "/api/links", [this](const DriveRequest& request) {
        if (refused(request)) return Reply::json(401, {{"error", "Not signed in"}});
        const nlohmann::json body = request.json();
        if (!body.is_object() || !body.contains("keys") || !body["keys"].is_array()) {
            return Reply::json(400, {{"error", "Bad request"}});
        }
        // All keys are checked before a link is made, so a refused batch leaves the table
        // unchanged. If only "a" is stored, the keys a, x, y answer 404 with "missing" x and
        // "missingKeys" x, y. An entry that isn't a string counts as missing too.
        nlohmann::json missing = nlohmann::json::array();
        for (const nlohmann::json& key : body["keys"]) {
            if (!key.is_string() || !object(key.get<std::string>())) missing.push_back(key);
        }
        if (!missing.empty()) {
            return Reply::json(
                404,
                {{"error", "No such file"}, {"missing", missing[0]}, {"missingKeys", missing}});
        }
        nlohmann::json urls = nlohmann::json::array();
        for (const nlohmann::json& key : body["keys"]) urls.push_back(*newLink(key));
        return Reply::json(200, {{"urls", urls}});
    });
}

std::map<std::string, std::string> UploadDrive::links() const {
    std::lock_guard lock(state_->mutex);
    return state_->links;
}

void UploadDrive::holdParts() {
    // Takes the place of the drive's own part handler, so held parts are counted but not stored.
    // It captures the shared state rather than `this`, which keeps the mutex and condition
    // variable alive for as long as the handler exists.
    server().route("PUT", "/r2/parts/*", [state = state_](const DriveRequest&) {
        {
            std::lock_guard lock(state->mutex);
            ++state->heldParts;
        }
        state->arrived.notify_all();
        return Reply::held(Reply::empty(500));
    });
}

bool UploadDrive::waitForHeldParts(std::int64_t count, std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    // The condition is tested before the first wait, so parts that arrived earlier count, and more
    // than `count` will do as well. On timeout the result is the condition's last value.
    return state_->arrived.wait_for(lock, limit, [&] { return state_->heldParts >= count; });
}
