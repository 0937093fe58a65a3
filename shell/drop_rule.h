#pragma once

#include <QMimeData>

#include <filesystem>
#include <vector>

namespace shell {

// The local files and folders a drag carries, in the drag's order; web addresses and anything
// that is not a URL are left out, and nothing is checked on disk. A drag is taken (as a copy)
// exactly when this is not empty.
std::vector<std::filesystem::path> droppedFiles(const QMimeData& data);

}  // namespace shell
