#pragma once

#include "shell/single_instance.h"

#include <QString>
#include <QStringList>

namespace shell {

// What the program was started with.
struct CommandLine {
    // The files to upload (absolute) and whether the drop pad was asked for.
    HandOver request;
    // Print the usage text and stop.
    bool help = false;
    // Not empty when the arguments could not be understood: one line for the user.
    QString error;
};

// The option that shows the drop pad.
inline const QString DROP_PAD_OPTION = QStringLiteral("drop-pad");

// Reads the arguments (the program's name first, as Qt gives them). Paths are made absolute
// against workingDirectory, so another process can open them; file:// addresses, as some
// launchers pass them, count as their local paths.
CommandLine parseCommandLine(const QStringList& arguments, const QString& workingDirectory);

// The usage text printed for --help.
QString usageText();

}  // namespace shell
