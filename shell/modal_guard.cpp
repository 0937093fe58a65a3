#include "shell/modal_guard.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace shell {
namespace {

// How often a waiting task looks again. Dialogs can open inside one another, so waiting for
// the one open now to close is not enough: the task looks until none is open.
constexpr int RECHECK_MS = 100;

void schedule(QObject* context, std::function<void()> task, int delayMs) {
    QTimer::singleShot(delayMs, context, [context, task = std::move(task)]() mutable {
        if (QApplication::activeModalWidget()) {
            schedule(context, std::move(task), RECHECK_MS);
        } else {
            task();
        }
    });
}

}  // namespace

void whenNoModalDialog(QObject* context, std::function<void()> task) {
    schedule(context, std::move(task), 0);
}

}  // namespace shell
