#include "drive/web/web_routes.h"
#include "drive/routes/context.h"
#include "drive/web/web_assets.h"

namespace drive {
namespace {

// The page runs only its own script and style, talks only to the drive and to the store its
// uploads go to, and cannot be framed (so no other site can overlay its Delete buttons).
std::string pagePolicy(const std::string& transferOrigin) {
    std::string connect = "'self'";
    if (!transferOrigin.empty()) connect += " " + transferOrigin;
    return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
           "connect-src " +
           connect + "; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
}

void serve(Response& res, const WebAsset& asset, const std::string& policy) {
    res.set_header("Content-Security-Policy", policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(asset.body), std::string(asset.contentType));
}

}  // namespace

void installWebRoutes(Router& server, const DriveContext& drive) {
    const std::string policy = pagePolicy(drive.storage->transferOrigin());
    for (const WebAsset& asset : webAssets()) {
        std::string path = "/";
        if (asset.name != "index.html") path.append(asset.name);
        server.Get(path, [&asset, policy](const Request&, Response& res, RequestBody&) {
            serve(res, asset, policy);
        });
    }
}

}  // namespace drive
