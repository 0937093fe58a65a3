/*
 * Turns the program's arguments into a CommandLine and supplies the help and version texts.
 * Parsing prints nothing and does not exit: mistakes come back in `error`, which the caller has to
 * check before using the request. File arguments are resolved one by one, in order, into absolute
 * paths.
 */
#include "shell/command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QUrl>

namespace shell {
namespace {

// The parser's own help and version texts need the application object; ours do not.
void describe(QCommandLineParser& parser) {
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser.addOption(
        QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")}));
    parser.addOption(QCommandLineOption(DROP_PAD_OPTION));
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QString& workingDirectory) {
    QCommandLineParser parser;
    describe(parser);
    CommandLine result;
    // parse() only reports failure, whereas process() would print and end the program itself.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    result.help = parser.isSet(QStringLiteral("help"));
    result.version = parser.isSet(QStringLiteral("version"));
    result.request.showPad = parser.isSet(DROP_PAD_OPTION);
    const QDir base(workingDirectory);
    for (const QString& argument : parser.positionalArguments()) {
        QString path = argument;
        if (argument.startsWith(QStringLiteral("file:"))) {
            const QUrl url(argument);
            const bool here = url.host().isEmpty() || url.host() == QLatin1String("localhost");
            if (!url.isLocalFile() || !here) {
                result.error = QStringLiteral("Not a local file: ") + argument;
                // The first bad address ends the reading; paths gathered before it stay in the
                // request beside the error.
                return result;
            }
            path = url.toLocalFile();
        }
        // An empty argument names no file, so it is skipped without an error.
        if (path.isEmpty()) continue;
        // From /home/u, b.txt becomes /home/u/b.txt; an absolute path stays as it is. Whether the
        // file exists is not checked here.
        result.request.paths.push_back(base.absoluteFilePath(path).toStdString());
    }
    return result;
}

// Both arguments go in as given, and the text ends with its own line feed.
QString usageText(const QString& builtIn, const QString& systemFile) {
    return QStringLiteral(
               "Usage: nubela-vezo [OPTION]... [FILE]...\n"
               "Uploads files to your drive and puts their share links on the clipboard.\n"
               "\n"
               "Lives in the system tray; click its icon for the menu. Files named here are\n"
               "handed to the running instance and uploaded.\n"
               "\n"
               "Options:\n"
               "  --drop-pad     show a small window that takes dropped files\n"
               "  -h, --help     show this help and exit\n"
               "  -v, --version  show the version and exit\n"
               "\n"
               "The drive's address, the first of: DRIVE_URL; your setting (asked for at the\n"
               "first start, changed in the sign-in prompt or with \"vezo login URL\"); the\n"
               "default in ") +
           systemFile + QStringLiteral("; the built-in ") + builtIn + QStringLiteral("\n");
}

// VEZO_VERSION has to be a string literal macro, as it is joined to its neighbours at compile
// time.
QString versionText() { return QStringLiteral("nubela-vezo " VEZO_VERSION "\n"); }

}  // namespace shell
