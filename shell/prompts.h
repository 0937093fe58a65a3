#pragma once

#include "menubar/desktop.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <memory>

class QAbstractButton;

namespace shell {

// The modal password prompt: message, text, a field that hides what is typed and has the
// focus as soon as the prompt shows, and the buttons in the given order with the first as the
// default. Only the first button confirms; any other way of closing cancels.
class PasswordDialog : public QDialog {
    Q_OBJECT

  public:
    explicit PasswordDialog(const PasswordPrompt& prompt, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // How the prompt ended, once it has.
    PromptAnswer answer() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* field_;
};

// The alert with a message, a text under it and one default button.
std::unique_ptr<QMessageBox> makeAlert(const QString& message, const QString& informativeText);

}  // namespace shell
