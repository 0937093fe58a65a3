/*
 * Turns the program's arguments into a CommandLine. Parsing and the usage text both set up their
 * parser through describe(), so an option added there appears in both.
 */
#include "shell/command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QUrl>

namespace shell {
namespace {

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Uploads files to your drive and puts their share links on the clipboard."));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        DROP_PAD_OPTION, QStringLiteral("Show a small window that takes dropped files.")));
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Files and folders to upload."),
                                 QStringLiteral("[files...]"));
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QString& workingDirectory) {
    QCommandLineParser parser;
    describe(parser);
    CommandLine result;
    // parse() only reports a failure, while process() would print and exit by itself; here the
    // caller decides.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    result.help = parser.isSet(QStringLiteral("help"));
    result.request.showPad = parser.isSet(DROP_PAD_OPTION);
    const QDir base(workingDirectory);
    for (const QString& argument : parser.positionalArguments()) {
        QString path = argument;
        if (argument.startsWith(QStringLiteral("file:"))) {
            const QUrl url(argument);
            const bool here = url.host().isEmpty() || url.host() == QLatin1String("localhost");
            if (!url.isLocalFile() || !here) {
                result.error = QStringLiteral("Not a local file: ") + argument;
                return result;
            }
            path = url.toLocalFile();
        }
        // An empty path would resolve to the working directory and so request that whole folder.
        if (path.isEmpty()) continue;
        result.request.paths.push_back(base.absoluteFilePath(path).toStdString());
    }
    return result;
}

QString usageText() {
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText();
}

}  // namespace shell
