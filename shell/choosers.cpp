/*
 * Sets up a Qt file dialog from an OpenPanel and reads the chosen local paths back.
 * configureChooser() asks for Qt's own dialog first, because the later steps reach into its child
 * views and its layout.
 */
#include "shell/choosers.h"

#include "shell/status_icon.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QLabel>

namespace shell {

void configureChooser(QFileDialog& dialog, const OpenPanel& panel) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(ACCESSIBLE_NAME);
    // Folder mode takes precedence over the file modes. QFileDialog has no mode for several
    // folders, so the views are changed below.
    if (panel.canChooseDirectories) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
    }
    if (panel.allowsMultipleSelection) {
        // Folder mode selects one item at a time unless the views are told otherwise.
        for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
            // These are the names Qt gives the dialog's two file views; other item views, such as
            // the sidebar, keep their selection mode.
            if (view->objectName() == QLatin1String("listView") ||
                view->objectName() == QLatin1String("treeView")) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    }
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
    if (!panel.message.empty()) {
        auto* message = new QLabel(QString::fromStdString(panel.message), &dialog);
        message->setObjectName(QStringLiteral("message"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            // rowCount() is the first row past the existing ones, so the message spans the full
            // width below them.
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        } else if (dialog.layout()) {
            dialog.layout()->addWidget(message);
        }
    }
}

std::vector<std::filesystem::path> chosenPaths(const QFileDialog& dialog) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : dialog.selectedUrls()) {
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    }
    return paths;
}

}  // namespace shell
