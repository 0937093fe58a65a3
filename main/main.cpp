// nubela-vezo: the tray program. Fixes the settings, makes sure one instance runs per user,
// creates the controller and runs the event loop; the controller sets up the tray icon and
// the menu once the loop runs.

#include "api/transfer_control.h"
#include "main/settings.h"
#include "menubar/app_delegate.h"
#include "menubar/first_start.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "shell/command_line.h"
#include "shell/modal_guard.h"
#include "shell/platform_choice.h"
#include "shell/qt_desktop.h"
#include "shell/single_instance.h"
#include "shell/status_icon.h"
#include "upload/run.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

namespace {

std::vector<std::filesystem::path> asPaths(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// What the running instance does with a start request, its own or a later start's: files are
// uploaded; a request for the pad, or a start with nothing to upload (the user looking for the
// program again), shows the drop pad. Run from the event loop, as an upload may open a prompt.
void handle(const shell::HandOver& request, AppDelegate& delegate, shell::QtDesktop& desktop,
            bool firstStart) {
    if (request.showPad || (request.paths.empty() && !firstStart)) desktop.showDropPad();
    if (!request.paths.empty()) delegate.upload(asPaths(request.paths));
}

// Starts the program again with the files to upload, for a new drive address to take effect.
// DRIVE_URL is left out: the address the user just chose is to win over it.
void startAgain(const std::vector<std::filesystem::path>& paths) {
    QStringList arguments;
    for (const auto& path : paths) arguments << QString::fromStdString(path.string());
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DRIVE_URL"));
    process.setProcessEnvironment(environment);
    if (!process.startDetached()) {
        std::fprintf(stderr, "nubela-vezo: cannot start again: %s\n",
                     qPrintable(process.errorString()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::useOneMallocArena();
    {
        // --help and --version are answered without a display. Anything else is read again
        // once Qt has taken its own options out.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        const shell::CommandLine early = shell::parseCommandLine(arguments, QDir::currentPath());
        if (early.error.isEmpty() && (early.help || early.version)) {
            const QString text = early.help
                                     ? shell::usageText(QString::fromStdString(defaultBase()),
                                                        QString::fromStdString(SYSTEM_ADDRESS_FILE))
                                     : shell::versionText();
            std::fputs(qPrintable(text), stdout);
            return 0;
        }
    }
    platform::PreferenceStore preferences;
    const DriveAddress address = chooseAddress(
        addressChoices(nullptr, std::getenv("DRIVE_URL"), preferences, SYSTEM_ADDRESS_FILE),
        defaultBase());
    try {
        fixSettings(address);
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "nubela-vezo: %s\n", e.what());
        return 2;
    }

    // A program reading the clipboard may close its end of the pipe before it has all: the
    // write then fails with EPIPE instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);

    const QByteArray platform =
        shell::chosenPlatform(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"));
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nubela-vezo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nubela Vezo"));
    QApplication::setDesktopFileName(QStringLiteral("nubela-vezo"));
    QApplication::setWindowIcon(shell::statusIcon({}));
    // The program lives in the tray: closing a prompt or the drop pad must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    const shell::CommandLine commandLine =
        shell::parseCommandLine(QApplication::arguments(), QDir::currentPath());
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "nubela-vezo: %s\n", qPrintable(commandLine.error));
        return 2;
    }

    shell::SingleInstance instance(shell::instanceFolder());
    try {
        if (instance.claim() == shell::SingleInstance::Role::Secondary) {
            if (instance.handOver(commandLine.request)) return 0;
            std::fprintf(stderr, "nubela-vezo: the running instance does not answer\n");
            return 1;
        }
    } catch (const std::exception& e) {
        // Without the lock the program still works; a later start just cannot hand over.
        std::fprintf(stderr, "nubela-vezo: %s; going on without the single-instance check\n",
                     e.what());
    }

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "nubela-vezo: cannot set up the HTTP client\n");
        return 1;
    }
    int status = 0;
    std::optional<std::vector<std::filesystem::path>> restart;
    {
        // Cancelled at quit: stops the running upload's transfers, and its multipart uploads
        // are aborted on the drive.
        TransferControl quitting;
        shell::QtDesktop desktop;
        // Nothing names the drive yet: the user says which it is before anything is asked of
        // it, so the address is still fixed once for the whole process.
        if (address.source == AddressSource::builtIn) {
            fixSettings(askForDriveAddress(desktop, preferences, defaultBase()));
        }
        const auto delegate =
            AppDelegate::create(desktop, preferences, apiDriveClient(), platform::systemClock(),
                                [&quitting](const std::vector<Item>& items, const std::string& into,
                                            const Uploader::Progress& progress) {
                                    Uploader::RunOptions options;
                                    options.multipart.control = &quitting;
                                    return Uploader::run(items, into, progress, options);
                                });

        instance.onHandOver = [&](const shell::HandOver& request) {
            shell::whenNoModalDialog(&app, [request, &delegate, &desktop] {
                handle(request, *delegate, desktop, false);
            });
        };
        QTimer::singleShot(0, &app, [&] {
            delegate->applicationDidFinishLaunching();
            handle(commandLine.request, *delegate, desktop, true);
        });
        status = QApplication::exec();
        // Quit during an upload: a start made from now on must find no instance here. The
        // upload stops (its multipart uploads aborted on the drive) and its outcome is handled.
        instance.release();
        quitting.cancel();
        desktop.waitForBackgroundWork();
        QCoreApplication::sendPostedEvents();
        restart = desktop.restartRequest();
    }
    // What the controller left for deletion on the event loop's next turn, which never comes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    curl_global_cleanup();
    if (restart) startAgain(*restart);
    return status;
}
