#pragma once

#include <QString>

namespace quenda {

// Notes on the desktop through its notification service
// (org.freedesktop.Notifications on the session bus). Nothing waits for the
// service: a desktop without a bus or without the service shows nothing.
class DesktopNotifier {
public:
    // `busAddress` is the session bus's D-Bus address; empty: there is none.
    explicit DesktopNotifier(QString busAddress);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void notify(const QString& title, const QString& text);

private:
    QString busAddress_;
    QString connectionName_;
    bool connected_ = false;
};

// The session bus of the environment: DBUS_SESSION_BUS_ADDRESS, else the
// bus socket in XDG_RUNTIME_DIR; empty when there is neither. Never one
// started on demand.
QString SessionBusAddress();

}  // namespace quenda
