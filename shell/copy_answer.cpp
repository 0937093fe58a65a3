/*
 * Keeps one pending clipboard callback and queues its answer on the event loop.
 */
#include "shell/copy_answer.h"

#include <QMetaObject>

#include <utility>

namespace shell {

void CopyAnswer::owe(std::function<void(bool copied)> copied) {
    give(false);
    copied_ = std::move(copied);
}

void CopyAnswer::give(bool copied) {
    if (!copied_ || !context_) return;
    // copied_ is emptied before done() runs, so done() may owe a new answer.
    QMetaObject::invokeMethod(
        context_, [done = std::exchange(copied_, {}), copied] { done(copied); },
        Qt::QueuedConnection);
}

}  // namespace shell
