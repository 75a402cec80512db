/*
 * Runs a dbus-daemon of the test's own in a temporary runtime folder and puts a
 * NotificationService on it under the desktop service name. The bus variables are pointed at that
 * daemon before DesktopNotifier is used. PrivateSessionBus starts the daemon and reads its
 * address, ServiceOnBus joins with its own connection and takes the name, and BusEnvironment swaps
 * the variables for one scope. The tests cover delivery, dropping a note when no service exists,
 * and how SessionBusAddress chooses its address.
 */
#include <QDBusConnection>
#include <QDir>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <optional>

#include "app/desktop_notifier.h"
#include "platform/file_system.h"
#include "tests/support/event_pump.h"

// The desktop's note at a batch's end, through a notification service on a
// session bus the test starts for itself.
namespace quenda {
namespace {

// The desktop's notification service, as far as Notify goes.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Note {
        QString app;
        QString title;
        QString text;
    };
    QList<Note> notes;

public slots:
    // Parameters follow Notify's order: app name, replaced id, icon, title, body, actions, hints,
    // timeout; only three are kept. The returned id is the count, so the first note gets 1.
    uint Notify(const QString& app, uint, const QString&, const QString& title, const QString& text,
                const QStringList&, const QVariantMap&, int)
    {
        notes << Note{app, title, text};
        return uint(notes.size());
    }
};

// A session bus of the test's own, listening as the desktop's does at
// RUNTIME/bus; it ends with the test.
class PrivateSessionBus {
public:
    // The socket path is fixed before the config is written, so socketAddress names exactly what
    // the daemon listens on.
    explicit PrivateSessionBus(const QString& runtime) : socket_(runtime + QStringLiteral("/bus"))
    {
        const QString config = runtime + QStringLiteral("/bus.conf");
        // Session type, listening on RUNTIME/bus, with a default policy that lets any connection
        // own any name and send anywhere.
        WriteWholeFile(config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(socket_).toUtf8());
        // --print-address=1 writes the address, ending in a newline, to standard output; --nofork
        // keeps the daemon as this QProcess's own child, so kill reaches it.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        // Events are pumped for up to 20 s until a whole line has been read or the daemon exits;
        // if it died first, address_ stays empty, which every test asserts against.
        testing::RunEventsUntil(
            [this] {
                printed_ += daemon_.readAllStandardOutput();
                return printed_.contains('\n') || daemon_.state() == QProcess::NotRunning;
            },
            20000);
        address_ = QString::fromUtf8(printed_).trimmed();
    }
    ~PrivateSessionBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }

    QString address() const { return address_; }
    QString socketAddress() const { return QStringLiteral("unix:path=") + socket_; }

private:
    QString socket_;
    QProcess daemon_;
    QByteArray printed_;
    QString address_;
};

// The service's side: its own connection to the bus, with the name taken.
class ServiceOnBus {
public:
    // A named private connection to this daemon, separate from the process's session bus.
    explicit ServiceOnBus(const QString& address)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("test-notification-service")))
    {
        // Both steps must succeed, and && skips taking the name if the object did not register.
        // service is declared before connection_, so it already exists here.
        registered_ = connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                                 QDBusConnection::ExportAllSlots) &&
                      connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Disconnecting by the same name frees it for the next ServiceOnBus.
    ~ServiceOnBus() { QDBusConnection::disconnectFromBus(QStringLiteral("test-notification-service")); }

    bool registered() const { return registered_; }

    NotificationService service;

private:
    QDBusConnection connection_;
    bool registered_ = false;
};

// The variables the bus is found by, put back when the test ends.
class BusEnvironment {
public:
    // Old values are read before Set runs. hadAddress_ records whether the address variable
    // existed at all, because an unset variable and an empty one differ.
    BusEnvironment(const QByteArray& address, const QByteArray& runtime)
        : address_(qgetenv("DBUS_SESSION_BUS_ADDRESS")), runtime_(qgetenv("XDG_RUNTIME_DIR")),
          hadAddress_(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
    {
        Set("DBUS_SESSION_BUS_ADDRESS", address);
        Set("XDG_RUNTIME_DIR", runtime);
    }
    ~BusEnvironment()
    {
        if (hadAddress_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", runtime_);
    }

private:
    static void Set(const char* name, const QByteArray& value)
    {
        // A null array unsets the variable, and an empty non-null one sets it to empty; the rows
        // that pass QByteArray() and QByteArrayLiteral("") depend on this.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray address_;
    QByteArray runtime_;
    bool hadAddress_;
};

class DesktopNotifierTest : public ::testing::Test {
protected:
    QString Runtime()
    {
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        return runtime;
    }

    QTemporaryDir dir;
};

// Found as the desktop's session bus is found: at RUNTIME/bus when no
// address is given.
TEST_F(DesktopNotifierTest, aNoteReachesTheServiceOnTheSessionBus)
{
    const QString runtime = Runtime();
    PrivateSessionBus bus(runtime);
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ServiceOnBus service(bus.address());
    ASSERT_TRUE(service.registered());
    // No address, only the runtime folder, so SessionBusAddress has to find the socket there.
    const BusEnvironment environment(QByteArray(), runtime.toLocal8Bit());

    DesktopNotifier notifier(SessionBusAddress());
    notifier.notify(QStringLiteral("本批下载完成"), QStringLiteral("本批完成2个视频，跳过1个"));

    // Events must be pumped for the note to reach the service's slot, for up to 20 s.
    ASSERT_TRUE(testing::RunEventsUntil([&] { return !service.service.notes.isEmpty(); }, 20000));
    ASSERT_EQ(service.service.notes.size(), 1);
    EXPECT_EQ(service.service.notes[0].app, QStringLiteral("Quenda"));
    EXPECT_EQ(service.service.notes[0].title, QStringLiteral("本批下载完成"));
    EXPECT_EQ(service.service.notes[0].text, QStringLiteral("本批完成2个视频，跳过1个"));
}

// No service to show it: the note is lost and nothing else is, and a
// service that comes later gets the next one.
TEST_F(DesktopNotifierTest, aNoteWithoutAServiceIsDroppedAndTheNextOneArrives)
{
    PrivateSessionBus bus(Runtime());
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    DesktopNotifier notifier(bus.address());
    notifier.notify(QStringLiteral("第一"), QStringLiteral("无人接收"));

    ServiceOnBus service(bus.address());
    ASSERT_TRUE(service.registered());
    notifier.notify(QStringLiteral("第二"), QStringLiteral("有人接收"));
    ASSERT_TRUE(testing::RunEventsUntil([&] { return !service.service.notes.isEmpty(); }, 20000));
    // 200 ms more for any late delivery; a count of 1 then shows the first note was not held back.
    testing::RunEventsFor(200);
    ASSERT_EQ(service.service.notes.size(), 1);
    EXPECT_EQ(service.service.notes[0].title, QStringLiteral("第二"));

    // No bus at all: nothing to connect to, nothing shown.
    DesktopNotifier nowhere(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    nowhere.notify(QStringLiteral("第三"), QStringLiteral("无处可去"));
    DesktopNotifier none{QString()};
    none.notify(QStringLiteral("第四"), QStringLiteral("无处可去"));
}

TEST_F(DesktopNotifierTest, theSessionBusIsTheGivenAddressElseTheRuntimeFoldersSocket)
{
    const QString runtime = Runtime();
    PrivateSessionBus bus(runtime);
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QDir().mkpath(plain);
    WriteWholeFile(plain + QStringLiteral("/bus"), "not a socket");

    const struct {
        const char* name;
        QByteArray address;
        QString runtime;
        QString expected;
    } rows[] = {
        {"an address given", "unix:path=/given", runtime, QStringLiteral("unix:path=/given")},
        {"the runtime folder's socket", QByteArray(), runtime, bus.socketAddress()},
        {"an empty address is none", QByteArrayLiteral(""), runtime, bus.socketAddress()},
        {"a plain file is no bus", QByteArray(), plain, QString()},
        {"neither", QByteArray(), dir.filePath(QStringLiteral("missing")), QString()},
    };
    // A given address is returned even with nothing listening on it, and an empty one counts as
    // none. RUNTIME/bus is used only when it is a socket, so a plain file or a missing folder
    // gives an empty address.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const BusEnvironment environment(row.address, row.runtime.toLocal8Bit());
        EXPECT_EQ(SessionBusAddress(), row.expected);
    }
}

}  // namespace
}  // namespace quenda

#include "desktop_notifier_test.moc"
