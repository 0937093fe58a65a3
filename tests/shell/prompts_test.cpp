/*
 * Drives the password dialog with simulated typing, clicks and keys and reads back its answer; the
 * last test checks that tasks from outside wait until no modal dialog is open. Dialogs are shown
 * with open(), which returns at once where exec() would block, so a test can act while the prompt
 * is up. The prompts all start from signInPrompt and are adjusted where a test needs more, and
 * buttons are found by their text.
 */
#include "shell/prompts.h"
#include "shell/modal_guard.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace shell {
namespace {

PasswordPrompt signInPrompt() {
    PasswordPrompt prompt;
    prompt.message = "Sign in to Drive";
    prompt.informativeText = "The drive password, the same one as the web page. Ctrl+V pastes.";
    // The first button is the confirming one: the tests expect "Sign In" to be the default that
    // Return presses.
    prompt.buttons = {"Sign In", "Cancel"};
    return prompt;
}

// Gives the first button whose text matches exactly, or null when there is none.
QPushButton* button(QWidget& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

TEST(PasswordDialogTest, LooksAsAskedWithTheFocusInTheField) {
    PasswordDialog dialog(signInPrompt());
    dialog.open();
    QLineEdit* field = dialog.field();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->size(), QSize(260, 24));
    // focusWidget() names the child that has the focus within this window, so the check does not
    // depend on the window being active.
    EXPECT_EQ(dialog.focusWidget(), field);
    EXPECT_TRUE(field->text().isEmpty());

    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Sign in to Drive"));
    EXPECT_TRUE(texts.contains("The drive password, the same one as the web page. Ctrl+V pastes."));

    ASSERT_NE(button(dialog, "Sign In"), nullptr);
    ASSERT_NE(button(dialog, "Cancel"), nullptr);
    EXPECT_TRUE(button(dialog, "Sign In")->isDefault());
    EXPECT_FALSE(button(dialog, "Cancel")->isDefault());
    dialog.reject();
}

// Spaces come back untrimmed ("  hunter2 ") and an empty password still counts as confirmed.
// Cancel and Escape give an empty text although "hunter2" was typed, so what was typed stays in
// the dialog.
TEST(PasswordDialogTest, AnswersWithWhatWasTypedOnlyWhenSignInIsPressed) {
    const struct {
        const char* name;
        const char* typed;
        // Clicks this button, or presses the key when null.
        const char* button;
        Qt::Key key;
        PromptAnswer answer;
    } cases[] = {
        {"typed and signed in", "  hunter2 ", "Sign In", Qt::Key_unknown, {true, "  hunter2 ", ""}},
        {"Return takes the default", "p4ss word", nullptr, Qt::Key_Return, {true, "p4ss word", ""}},
        {"empty field signed in", "", "Sign In", Qt::Key_unknown, {true, "", ""}},
        {"cancelled", "hunter2", "Cancel", Qt::Key_unknown, {false, "", ""}},
        {"escaped", "hunter2", nullptr, Qt::Key_Escape, {false, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordDialog dialog(signInPrompt());
        dialog.open();
        QTest::keyClicks(dialog.field(), QString::fromUtf8(c.typed));
        if (c.button) {
            QTest::mouseClick(button(dialog, c.button), Qt::LeftButton);
        } else {
            // The key goes to the field, as from a user who is typing, and has to get from there
            // to the dialog to close it.
            QTest::keyClick(dialog.field(), c.key);
        }
        EXPECT_FALSE(dialog.isVisible());
        const PromptAnswer answer = dialog.answer();
        EXPECT_EQ(answer.confirmed, c.answer.confirmed);
        EXPECT_EQ(answer.text, c.answer.text);
    }
}

// A refused password is said in the prompt itself, as written (never read as markup), and a
// changed address comes back with the answer.
TEST(PasswordDialogTest, ShowsWhyTheLastAttemptFailedAndTheDrive) {
    PasswordPrompt prompt = signInPrompt();
    prompt.address = "https://drive.example/";
    prompt.error = "<b>Wrong password</b> — the box was empty.";
    PasswordDialog dialog(prompt);
    dialog.open();
    // The address field is shown too, but it is already filled in, so the keyboard still belongs
    // to the password.
    EXPECT_EQ(dialog.focusWidget(), dialog.field());
    EXPECT_FALSE(dialog.errorLabel()->isHidden());
    EXPECT_EQ(dialog.errorLabel()->text(), QString::fromStdString(prompt.error));
    // text() returns the source string whatever the format, so only this check shows that "<b>"
    // appears as characters. The label default, Qt::AutoText, would take this string for markup.
    EXPECT_EQ(dialog.errorLabel()->textFormat(), Qt::PlainText);
    ASSERT_NE(dialog.addressField(), nullptr);
    EXPECT_EQ(dialog.addressField()->text(), "https://drive.example/");
    dialog.addressField()->setText("other.example");
    QTest::keyClicks(dialog.field(), "pw");
    QTest::mouseClick(button(dialog, "Sign In"), Qt::LeftButton);
    const PromptAnswer answer = dialog.answer();
    EXPECT_TRUE(answer.confirmed);
    EXPECT_EQ(answer.text, "pw");
    // The address comes back as typed, with no scheme added.
    EXPECT_EQ(answer.address, "other.example");

    // The first start's question has only the address, which takes the keyboard.
    PasswordPrompt question = signInPrompt();
    question.address = "http://127.0.0.1:8423/";
    question.passwordField = false;
    PasswordDialog asking(question);
    asking.open();
    // Without a password field the widget still exists and is merely hidden, so field() can be
    // used either way.
    EXPECT_TRUE(asking.field()->isHidden());
    EXPECT_TRUE(asking.errorLabel()->isHidden());
    EXPECT_EQ(asking.focusWidget(), asking.addressField());
    asking.reject();
}

// A request from outside (another start of the program) waits for the open prompt.
TEST(ModalGuardTest, HoldsTasksBackWhileAPromptIsOpen) {
    QObject context;
    int ran = 0;
    // Even with no prompt open the task comes from the event loop, not from inside the call.
    whenNoModalDialog(&context, [&] { ++ran; });
    EXPECT_EQ(ran, 0) << "ran inside the caller";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 1; }));

    PasswordDialog prompt(signInPrompt());
    prompt.open();
    // Without an active modal dialog the wait below would prove nothing.
    ASSERT_EQ(QApplication::activeModalWidget(), &prompt);
    whenNoModalDialog(&context, [&] { ++ran; });
    // Long enough for several looks: the task stays back while the prompt is open.
    QTest::qWait(350);
    EXPECT_EQ(ran, 1);
    prompt.reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 2; }));
}

}  // namespace
}  // namespace shell
