/*
 * Builds the password prompt and the alert box out of Qt widgets. The prompt is laid out once in
 * its constructor, takes the keyboard each time it is shown, and gives its answer from the dialog
 * result and the field. The alert is only built here; its caller owns and runs it.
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

QLabel* iconLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // The empty title gives the plain icon, drawn for the label's own pixel ratio so that it stays
    // sharp.
    label->setPixmap(statusPixmap(48, {}, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignTop);
    return label;
}

}  // namespace

PasswordDialog::PasswordDialog(const PasswordPrompt& prompt, QWidget* parent)
    : QDialog(parent), field_(new QLineEdit(this)) {
    setWindowTitle(ACCESSIBLE_NAME);
    setModal(true);

    auto* message = new QLabel(QString::fromStdString(prompt.message), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = new QLabel(QString::fromStdString(prompt.informativeText), this);
    informative->setWordWrap(true);
    // QLabel otherwise guesses the format, and text that looks like HTML would be read as markup.
    message->setTextFormat(Qt::PlainText);
    informative->setTextFormat(Qt::PlainText);

    field_->setEchoMode(QLineEdit::Password);
    field_->setFixedSize(prompt.fieldWidth, prompt.fieldHeight);
    field_->setAccessibleName(QString::fromStdString(prompt.message));

    auto* buttons = new QDialogButtonBox(this);
    for (std::size_t i = 0; i < prompt.buttons.size(); ++i) {
        // Position decides the role, not the text: index 0 ends in accept(), index 1 and later in
        // reject().
        const bool first = i == 0;
        QPushButton* button =
            buttons->addButton(QString::fromStdString(prompt.buttons[i]),
                               first ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
        button->setDefault(first);
        // Buttons in a dialog are auto-default unless told otherwise, and one with the focus would
        // take over the Enter key.
        button->setAutoDefault(first);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    text->addWidget(informative);
    text->addWidget(field_);
    text->addSpacing(8);
    text->addWidget(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(iconLabel(this));
    layout->addLayout(text);
    // The dialog takes its size from its content and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(field_, buttons);
}

PromptAnswer PasswordDialog::answer() const {
    // A cancelled prompt gives a default-made answer, so what was typed before is not passed on.
    if (result() != QDialog::Accepted) return {};
    return {true, field_->text().toStdString()};
}

void PasswordDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The program has no window of its own to come from: take the front and the keyboard.
    raise();
    activateWindow();
    field_->setFocus(Qt::ActiveWindowFocusReason);
}

std::unique_ptr<QMessageBox> makeAlert(const QString& message, const QString& informativeText) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(ACCESSIBLE_NAME);
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    box->setInformativeText(informativeText);
    // Plain text: an error text from the drive is shown as written, never read as markup.
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, made by setInformativeText, so this has to run
    // after that call.
    for (auto* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

}  // namespace shell
