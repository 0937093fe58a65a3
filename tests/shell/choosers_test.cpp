/*
 * Checks how an OpenPanel description becomes a Qt file dialog and how the user's selection comes
 * back as paths. The folder test goes the whole way: it configures the dialog, opens it, waits for
 * the listing, clicks two rows and the confirm button, then reads the chosen paths. The file test
 * stops after the configuration and looks only at the mode and the label.
 */
#include "shell/choosers.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace shell {
namespace {

OpenPanel folderPanel() {
    OpenPanel panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = true;
    panel.prompt = "Upload";
    panel.message = "Choose a folder to upload to the drive";
    return panel;
}

// Waits, on the model's own signal, until the folder's entries are listed.
void waitUntilListed(QFileDialog& dialog, const QString& folder) {
    // An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
    // runs on.
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // The spy must be connected before setDirectory(), or a listing that finishes early would be
    // missed and the wait would run into its timeout.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog.setDirectory(folder);
    // The model can report other folders too, such as the one the dialog started in, so only a
    // signal naming this folder counts.
    const auto listed = [&] {
        for (const auto& args : loaded) {
            if (args.at(0).toString() == folder) return true;
        }
        return false;
    };
    while (!listed()) ASSERT_TRUE(loaded.wait(30000));
}

// Looks the button up by its standard role, which still works after its text was changed to the
// panel's prompt. Gives null if the dialog has no button box or the box has no Open button.
QPushButton* confirmButton(QFileDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

TEST(ChooserTest, SeveralFoldersAtOnceWithTheUploadButtonAndTheMessage) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const char* name : {"alpha", "beta", "gamma"}) ASSERT_TRUE(QDir(root.path()).mkdir(name));

    QFileDialog dialog;
    configureChooser(dialog, folderPanel());
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    auto* message = dialog.findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Choose a folder to upload to the drive");

    dialog.open();
    waitUntilListed(dialog, root.path());
    auto* view = dialog.findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    auto* model = dialog.findChild<QFileSystemModel*>();
    // A click on one folder, then a Ctrl+click on another, as a person selects two.
    for (auto [name, modifier] :
         {std::pair{"gamma", Qt::NoModifier}, {"alpha", Qt::ControlModifier}}) {
        // The index is valid only for an entry the model knows, which is why the listing had to
        // finish first.
        const QModelIndex index = model->index(root.path() + "/" + name);
        ASSERT_TRUE(index.isValid()) << name;
        // Item views take mouse events on their viewport, and visualRect() is in the viewport's
        // coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifier,
                          view->visualRect(index).center());
    }
    QPushButton* confirm = confirmButton(dialog);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Upload");
    QTest::mouseClick(confirm, Qt::LeftButton);

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::vector<std::filesystem::path> chosen = chosenPaths(dialog);
    const std::filesystem::path base = root.path().toStdString();
    // The expected order is that of the clicks, gamma before alpha, not the alphabetical order of
    // the listing.
    EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{base / "gamma", base / "alpha"}));
}

TEST(ChooserTest, FileModeTakesSeveralFiles) {
    OpenPanel panel;
    panel.prompt = "Upload";
    panel.message = "Choose files to upload to the drive. Several files go into a folder together.";
    QFileDialog dialog;
    configureChooser(dialog, panel);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Upload");
}

}  // namespace
}  // namespace shell
