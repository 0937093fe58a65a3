#pragma once

#include "shell/single_instance.h"

#include <QString>
#include <QStringList>

namespace shell {

// What the program was started with.
struct CommandLine {
    // The files to upload (absolute) and whether the drop pad was asked for.
    HandOver request;
    // Print the usage text, or the version, and stop.
    bool help = false;
    bool version = false;
    // Not empty when the arguments could not be understood: one line for the user.
    QString error;
};

// The option that shows the drop pad.
inline const QString DROP_PAD_OPTION = QStringLiteral("drop-pad");

// Reads the arguments (the program's name first, as Qt gives them). Paths are made absolute
// against workingDirectory, so another process can open them; file:// addresses, as some
// launchers pass them, count as their local paths. Needs no application object and no display:
// --help and --version are answered before either exists.
CommandLine parseCommandLine(const QStringList& arguments, const QString& workingDirectory);

// The usage text printed for --help; `builtIn` is the drive's address built into the program,
// `systemFile` the file that holds the machine's default.
QString usageText(const QString& builtIn, const QString& systemFile);
// "nubela-vezo 0.1.0" and a line feed.
QString versionText();

}  // namespace shell
