#include "drive/auth/token_mac.h"
#include "drive/common/drive_error.h"
#include "drive/routes/route_util.h"
#include "drive/routes/routes.h"
#include "drive/store/keys.h"
#include "platform/iso_time.h"

namespace drive {
namespace {

using nlohmann::json;

constexpr std::size_t PAGE_MAX = 1000;
// An "Open" link lasts long enough to look at the file, not to share it.
constexpr std::int64_t OPEN_LINK_DAYS = 1;

std::size_t pageSize(const Request& req) {
    if (!req.has_param("limit")) return PAGE_MAX;
    std::string text = req.get_param_value("limit");
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > PAGE_MAX) throw DriveError(400, "Bad \"limit\"");
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (text.empty() || value < 1 || value > PAGE_MAX) {
        throw DriveError(400, "\"limit\" must be from 1 to " + std::to_string(PAGE_MAX));
    }
    return value;
}

json listFiles(DriveContext& drive, const Request& req) {
    std::string delimiter = req.get_param_value("delimiter");
    if (!delimiter.empty() && delimiter != "/")
        throw DriveError(400, "\"delimiter\" can only be /");
    ObjectPage page = drive.storage->list(req.get_param_value("prefix"), delimiter == "/",
                                          req.get_param_value("after"), pageSize(req));
    json files = json::array();
    const bool knowsSharing = drive.storage->knowsSharing();
    const double now = drive.clock.now();
    for (const ObjectInfo& object : page.objects) {
        json file = {{"key", object.key},
                     {"size", object.size},
                     {"contentType", object.contentType},
                     {"stored", platform::isoTime(object.stored)}};
        // Left out where the store does not know: the page then offers "Stop sharing" always.
        if (knowsSharing) file["shared"] = object.sharedUntil > now;
        files.push_back(std::move(file));
    }
    json answer = {{"files", files}, {"folders", page.folders}};
    if (!page.next.empty()) answer["next"] = page.next;
    return answer;
}

// The cookie goes with any request of a page of the same site, also for an image or a script:
// whether one loads would tell that page which files exist. So an "Open" address carries a token
// of the sign-in that only the drive's own page can read (from its listing, which another
// origin's page cannot read), and browsers that name what a request is for (they do only for
// secure origins, so not for a drive on plain HTTP) are sent on only for a page opened in a
// window or tab. Everything else gets the same refusal, found or not.
constexpr const char* OPEN_TOKEN_LABEL = "open";
constexpr const char* OPEN_REFUSED = "Open files from the drive's page";

std::string openToken(const DriveContext& drive, const std::string& session) {
    return TokenMac(OPEN_TOKEN_LABEL, drive.passwordHash).sign(sessionId(session));
}

void requireOpenedFromThePage(const Request& req, const DriveContext& drive,
                              const std::string& session) {
    const auto tokenOf =
        TokenMac(OPEN_TOKEN_LABEL, drive.passwordHash).bodyOf(req.get_param_value("t"));
    if (tokenOf != sessionId(session)) throw DriveError(403, OPEN_REFUSED);
    const bool navigates =
        !req.has_header("Sec-Fetch-Mode") || req.get_header_value("Sec-Fetch-Mode") == "navigate";
    const bool document =
        !req.has_header("Sec-Fetch-Dest") || req.get_header_value("Sec-Fetch-Dest") == "document";
    if (!navigates || !document) throw DriveError(403, OPEN_REFUSED);
}

}  // namespace

void installFileRoutes(Router& server, DriveContext& drive) {
    server.Get("/api/files", [&drive](const Request& req, Response& res, RequestBody&) {
        guarded(res, [&] {
            const std::string session = requireSession(req, drive);
            json answer = listFiles(drive, req);
            // For the page's "Open" addresses.
            answer["openToken"] = openToken(drive, session);
            answerJson(res, 200, answer);
        });
    });
    postJsonRoute(server, "/api/delete", drive, [&drive](const json& body, const std::string&) {
        std::string key = stringMember(body, "key");
        requireUsableKey(key);
        drive.storage->remove(key);
        return json::object();
    });
    postJsonRoute(server, "/api/unshare", drive, [&drive](const json& body, const std::string&) {
        std::string key = stringMember(body, "key");
        requireUsableKey(key);
        drive.storage->stopSharing(key);
        return json::object();
    });
    // The address of the page's "Open" links ("api/open?key=…&t=" the listing's openToken): a
    // signed-in browser is sent on to a short link, a signed-out one to the page.
    server.Get("/api/open", [&drive](const Request& req, Response& res, RequestBody&) {
        guarded(res, [&] {
            const auto session = sessionOf(req, drive);
            if (!session) return res.set_redirect("../", 303);
            requireOpenedFromThePage(req, drive, *session);
            std::string key = req.get_param_value("key");
            requireUsableKey(key);
            auto object = drive.storage->find(key);
            if (!object) throw DriveError(404, "No such file");
            res.set_header("Cache-Control", "no-store");
            res.set_redirect(drive.storage->link(*object, true, OPEN_LINK_DAYS), 303);
        });
    });
}

}  // namespace drive
