#pragma once

#include <QObject>

#include <functional>

namespace shell {

// Runs the task from the main thread's event loop once no modal dialog (prompt, alert,
// chooser) is open: on the loop's next turn when none is, else once the open ones have
// closed. For requests that come from outside the window system, such as another start of the
// program, which a modal dialog does not hold back: run inside the dialog's loop they would
// open a second prompt within the first. Nothing runs once `context` is gone.
void whenNoModalDialog(QObject* context, std::function<void()> task);

}  // namespace shell
