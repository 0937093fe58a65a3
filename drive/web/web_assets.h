#pragma once

#include <string_view>
#include <vector>

namespace drive {

// A file of the drive's web page, built into the program from drive/web/.
struct WebAsset {
    std::string_view name;  // "index.html", "app.js", …
    std::string_view contentType;
    std::string_view body;
};

const std::vector<WebAsset>& webAssets();

}  // namespace drive
