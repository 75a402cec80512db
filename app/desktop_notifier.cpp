#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

namespace quenda {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The service's default.
constexpr int kServerDecidesTimeout = -1;

QString NextConnectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("quenda-notifier-%1").arg(++count);
}

}  // namespace

DesktopNotifier::DesktopNotifier(QString busAddress)
    : busAddress_(std::move(busAddress)), connectionName_(NextConnectionName())
{
}

DesktopNotifier::~DesktopNotifier()
{
    if (connected_)
        QDBusConnection::disconnectFromBus(connectionName_);
}

void DesktopNotifier::notify(const QString& title, const QString& text)
{
    if (busAddress_.isEmpty())
        return;
    // The bus is reached at the first note, not at the program's start.
    if (!connected_) {
        connected_ = true;
        QDBusConnection::connectToBus(busAddress_, connectionName_);
    }
    const QDBusConnection bus(connectionName_);
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    call << QStringLiteral("Quenda") << uint(0) << QString() << title << text << QStringList() << QVariantMap()
         << kServerDecidesTimeout;
    // Sent without waiting for the service's answer: a missing service's
    // error comes back to nobody.
    bus.send(call);
}

QString SessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString socket = runtime + QStringLiteral("/bus");
    // A socket is neither a file nor a folder to QFileInfo.
    const QFileInfo info(socket);
    if (!info.exists() || info.isFile() || info.isDir())
        return {};
    return QStringLiteral("unix:path=") + socket;
}

}  // namespace quenda
