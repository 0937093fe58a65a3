#pragma once

#include "menubar/desktop.h"

#include <QFileDialog>

#include <filesystem>
#include <vector>

namespace shell {

// Sets the dialog up as the panel asks: files or folders, one or several, the confirm
// button's label and the message. Qt's own dialog is used, as the platform's may not offer
// several folders at once; its views are switched to extended selection for that.
void configureChooser(QFileDialog& dialog, const OpenPanel& panel);

// The local paths chosen in a dialog that was confirmed, in the dialog's order.
std::vector<std::filesystem::path> chosenPaths(const QFileDialog& dialog);

}  // namespace shell
