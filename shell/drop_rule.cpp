/*
 * Picks the local paths out of a drag's URL list.
 */
#include "shell/drop_rule.h"

#include <QUrl>

namespace shell {

std::vector<std::filesystem::path> droppedFiles(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            // A bare "file:" counts as local but has no path.
            if (!path.isEmpty()) files.emplace_back(path.toStdString());
        }
    }
    return files;
}

}  // namespace shell
