/*
 * Builds the sign-in dialog from a prompt and turns the way it ended into a PromptAnswer. The
 * constructor creates and lays out the widgets and ties the buttons to accept or reject; showing
 * the dialog sets the focus, and answer() then reads the fields, so call it after the dialog ends
 * and before it is destroyed. address_ stays null when the prompt has no address, so later steps
 * test it first.
 */
#include "shell/prompts.h"

#include "shell/status_icon.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace shell {
namespace {

// The size is in device-independent pixels: at a pixel ratio of 2 the pixmap is 96 pixels wide.
QLabel* iconLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(statusPixmap(48, {}, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignTop);
    return label;
}

}  // namespace

PasswordDialog::PasswordDialog(const PasswordPrompt& prompt, QWidget* parent)
    : QDialog(parent), field_(new QLineEdit(this)), error_(new QLabel(this)) {
    setWindowTitle(ACCESSIBLE_NAME);
    setModal(true);

    auto* message = new QLabel(QString::fromStdString(prompt.message), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = new QLabel(QString::fromStdString(prompt.informativeText), this);
    informative->setWordWrap(true);
    // Without this Qt guesses the format, and text that looks like HTML would be rendered as
    // markup.
    message->setTextFormat(Qt::PlainText);
    informative->setTextFormat(Qt::PlainText);

    field_->setEchoMode(QLineEdit::Password);
    field_->setFixedSize(prompt.fieldWidth, prompt.fieldHeight);
    field_->setAccessibleName(QStringLiteral("Password"));
    // A field hidden here stays hidden when the dialog shows, and the layout gives it no room.
    field_->setVisible(prompt.passwordField);

    // Why the last attempt failed, in the prompt itself: the user types again right there.
    error_->setText(QString::fromStdString(prompt.error));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #c01c28;"));
    error_->setVisible(!prompt.error.empty());

    auto* buttons = new QDialogButtonBox(this);
    for (std::size_t i = 0; i < prompt.buttons.size(); ++i) {
        // Index 0 accepts and all others reject: with three buttons, the second and third give the
        // same result.
        const bool first = i == 0;
        QPushButton* button =
            buttons->addButton(QString::fromStdString(prompt.buttons[i]),
                               first ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
        button->setDefault(first);
        // An auto-default button becomes the default on gaining focus; turning it off for the
        // others keeps the first one the default.
        button->setAutoDefault(first);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    if (prompt.address) {
        address_ = new QLineEdit(QString::fromStdString(*prompt.address), this);
        address_->setAccessibleName(QStringLiteral("Drive address"));
        address_->setMinimumWidth(prompt.fieldWidth);
        auto* label = new QLabel(QStringLiteral("Drive:"), this);
        label->setBuddy(address_);
        auto* row = new QHBoxLayout;
        row->addWidget(label);
        row->addWidget(address_);
        text->addLayout(row);
    }
    text->addWidget(informative);
    text->addWidget(error_);
    text->addWidget(field_);
    text->addSpacing(8);
    text->addWidget(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(iconLabel(this));
    layout->addLayout(text);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (address_) setTabOrder(address_, field_);
    setTabOrder(field_, buttons);
}

PromptAnswer PasswordDialog::answer() const {
    // Typed text is dropped on a cancel.
    if (result() != QDialog::Accepted) return {};
    return {true, field_->text().toStdString(),
            address_ ? address_->text().toStdString() : std::string()};
}

void PasswordDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The program has no window of its own to come from: take the front and the keyboard.
    raise();
    activateWindow();
    // With both fields present the password field gets the focus, although the address comes first
    // in the tab order.
    QLineEdit* first = field_->isHidden() && address_ ? address_ : field_;
    first->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace shell
