#pragma once

#include "menubar/desktop.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

namespace shell {

// The modal sign-in prompt: message, text, the drive's address in a field the user may change,
// why the last attempt failed, a field that hides what is typed and has the focus as soon as the
// prompt shows (the address field has it when there is no password field), and the buttons in
// the given order with the first as the default. Only the first button confirms; any other way
// of closing cancels.
class PasswordDialog : public QDialog {
    Q_OBJECT

  public:
    explicit PasswordDialog(const PasswordPrompt& prompt, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    // None when the prompt shows no address.
    QLineEdit* addressField() const { return address_; }
    // Hidden when there is no error to show.
    QLabel* errorLabel() const { return error_; }
    // How the prompt ended, once it has.
    PromptAnswer answer() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* field_;
    QLineEdit* address_ = nullptr;
    QLabel* error_;
};

}  // namespace shell
