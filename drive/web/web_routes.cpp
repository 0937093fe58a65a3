#include "drive/routes/context.h"
#include "drive/routes/routes.h"
#include "drive/web/web_assets.h"

namespace drive {
namespace {

// The page runs only its own script and style, talks only to the drive, and cannot be framed
// (so no other site can overlay its Delete buttons).
constexpr const char* PAGE_CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

void serve(Response& res, const WebAsset& asset) {
    res.set_header("Content-Security-Policy", PAGE_CONTENT_SECURITY_POLICY);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(asset.body), std::string(asset.contentType));
}

}  // namespace

void installWebRoutes(Router& server, const DriveContext&) {
    for (const WebAsset& asset : webAssets()) {
        std::string path = "/";
        if (asset.name != "index.html") path.append(asset.name);
        server.Get(path,
                   [&asset](const Request&, Response& res, RequestBody&) { serve(res, asset); });
    }
}

}  // namespace drive
