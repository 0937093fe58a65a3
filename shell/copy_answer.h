#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace shell {

// The answer a clipboard writer owes for its latest copy: given once, from the event loop, so
// never inside the call that asked for the copy. Main thread only.
class CopyAnswer {
  public:
    // Answers run in `context`'s thread and are dropped once it is gone.
    explicit CopyAnswer(QObject* context) : context_(context) {}

    // Owes `copied` an answer; one still owed is given first, as false: the newer copy replaces
    // that one's text.
    void owe(std::function<void(bool copied)> copied);
    bool owed() const { return static_cast<bool>(copied_); }
    // Gives the answer owed, if any.
    void give(bool copied);

  private:
    QPointer<QObject> context_;
    std::function<void(bool)> copied_;
};

}  // namespace shell
