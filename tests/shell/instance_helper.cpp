// A stand-in for a start of the program, for the single-instance tests: run with the instance
// folder and the program's arguments, it either becomes the running instance (prints
// "primary", then each hand-over it receives, and ends after the first) or hands its
// arguments over and ends with status 3.

#include "shell/command_line.h"
#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) return 2;
    const std::filesystem::path folder = arguments.takeAt(1).toStdString();
    const shell::CommandLine commandLine = shell::parseCommandLine(arguments, QDir::currentPath());

    shell::SingleInstance instance(folder);
    try {
        if (instance.claim() == shell::SingleInstance::Role::Secondary) {
            return instance.handOver(commandLine.request) ? 3 : 1;
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    instance.onHandOver = [](const shell::HandOver& handOver) {
        std::printf("pad %d\n", handOver.showPad ? 1 : 0);
        for (const auto& path : handOver.paths) std::printf("path %s\n", path.c_str());
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    std::printf("primary\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
