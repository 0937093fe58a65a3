#pragma once

#include "menubar/desktop.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace shell {

// Desktop notifications through the freedesktop notification server on the session bus
// (org.freedesktop.Notifications). Calls never block: without a server nothing shows and
// nothing fails. Buttons are sent only to servers that say they draw them. Main thread only.
class Notifier : public QObject {
    Q_OBJECT

  public:
    // `appName` and `iconName` are what the server shows as the sender.
    Notifier(QString appName, QString iconName, QObject* parent = nullptr);

    void show(const Notification& notification);

  private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

  private:
    void send(const Notification& notification, bool withActions);

    QString appName_;
    QString iconName_;
    // Whether the server draws buttons; asked once, on the first notification.
    enum class Actions { unknown, asking, offered, refused } actions_ = Actions::unknown;
    std::vector<Notification> waiting_;
    // What the buttons of each notification still on screen do, by its id.
    std::map<uint, std::vector<std::function<void()>>> pending_;
};

}  // namespace shell
