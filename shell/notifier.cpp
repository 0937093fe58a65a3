/*
 * Sends desktop notifications over the session bus and runs the callback of the button the user
 * presses. The first show() asks the server for its capabilities, and notifications shown
 * meanwhile wait; the reply settles actions_ and sends them in order. The reply to each Notify
 * call brings an id, under which send() files the callbacks in pending_ until the notification
 * closes.
 */
#include "shell/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace shell {
namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");

// The server's own default expiry, and "never": a failure stays until dismissed.
constexpr int DEFAULT_EXPIRY = -1;
constexpr int NEVER_EXPIRES = 0;
// The notification spec's urgencies.
constexpr unsigned char NORMAL = 1;
constexpr unsigned char CRITICAL = 2;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
}

}  // namespace

Notifier::Notifier(QString appName, QString iconName, QObject* parent)
    : QObject(parent), appName_(std::move(appName)), iconName_(std::move(iconName)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void Notifier::show(const Notification& notification) {
    switch (actions_) {
        case Actions::offered:
            return send(notification, true);
        case Actions::refused:
            return send(notification, false);
        case Actions::asking:
            waiting_.push_back(notification);
            return;
        case Actions::unknown:
            break;
    }
    // Set before the call goes out, so a second show() before the reply joins the queue instead of
    // asking again.
    actions_ = Actions::asking;
    waiting_.push_back(notification);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> reply = *finished;
                // An error reply counts as no action support, so the waiting notifications still
                // go out, without buttons. The result is kept for this object's lifetime.
                const bool offered =
                    !reply.isError() && reply.value().contains(QStringLiteral("actions"));
                actions_ = offered ? Actions::offered : Actions::refused;
                for (const Notification& waiting : std::exchange(waiting_, {})) {
                    send(waiting, offered);
                }
            });
}

void Notifier::send(const Notification& notification, bool withActions) {
    QStringList actions;
    std::vector<std::function<void()>> runs;
    if (withActions) {
        for (const Notification::Action& action : notification.actions) {
            // The key is the callback's index, taken before it is appended: labels Open and Copy
            // give the list "0", "Open", "1", "Copy".
            actions << QString::number(runs.size()) << QString::fromStdString(action.label);
            runs.push_back(action.run);
        }
    }
    QVariantMap hints;
    // The urgency constants are unsigned char so that QtDBus sends a byte, the type the
    // specification sets for this hint.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(notification.persistent ? CRITICAL : NORMAL));
    hints.insert(QStringLiteral("desktop-entry"), iconName_);

    QDBusMessage message = call(QStringLiteral("Notify"));
    // The zero is the id to replace: none, so each call makes a new notification.
    message << appName_ << uint(0) << iconName_ << QString::fromStdString(notification.summary)
            << QString::fromStdString(notification.body) << actions << hints
            << (notification.persistent ? NEVER_EXPIRES : DEFAULT_EXPIRY);
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, runs = std::move(runs)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                // Callbacks can be filed only now, as the server chooses the id. Without any there
                // is nothing to look up later, so no entry is made.
                if (!reply.isError() && !runs.empty()) pending_[reply.value()] = std::move(runs);
            });
}

void Notifier::actionInvoked(uint id, const QString& key) {
    const auto found = pending_.find(id);
    // An unknown id is ignored: it may belong to another program or to a notification sent without
    // actions.
    if (found == pending_.end()) return;
    bool ok = false;
    const auto index = key.toULongLong(&ok);
    // A key that is not a number, such as "default", or an index past the end runs nothing.
    if (ok && index < found->second.size()) {
        // The action may show another notification, which may change pending_.
        const std::function<void()> run = found->second[index];
        run();
    }
}

// Closing releases the callbacks and what they captured; an id that was never filed is no error.
void Notifier::notificationClosed(uint id, uint) { pending_.erase(id); }

}  // namespace shell
