#include "app/startup.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/site_config.h"
#include "tests/support/window_harness.h"

namespace quenda {
namespace {

using testing::WindowHarness;

const QString kProgressLine = QStringLiteral(" 下载速度：0KB           已经下载：0KB           进度：0%");
const QString kTaskkill = QStringLiteral("taskkill /im cmd.exe /f \r\n");
const QString kCorruptSite = QStringLiteral("site.ini文件已损坏或配置错误，请联系在线客服..");
const QString kMissingSite = QStringLiteral("缺少配置文件site.ini");

void WriteBytes(const QString& file, const QByteArray& bytes)
{
    ASSERT_TRUE(QFileInfo(file).dir().mkpath(QStringLiteral(".")));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

void MakeStore(const QString& file, const QStringList& addresses)
{
    QString error;
    ASSERT_TRUE(CreateQueueStore(file, &error)) << error.toStdString();
    ASSERT_TRUE(AppendQueueRecords(file, addresses, &error)) << error.toStdString();
}

void WriteSiteIni(const QString& folder, const QString& text, const QByteArray& key)
{
    WriteBytes(folder + QStringLiteral("/site.ini"), SealSiteConfig(text, key));
}

void WriteFragments(const QString& programFolder, const QByteArray& head, const QByteArray& tail)
{
    WriteBytes(programFolder + QStringLiteral("/bin/Cuttop.db"), head);
    WriteBytes(programFolder + QStringLiteral("/bin/Cutbottom.db"), tail);
}

QStringList Entries(const QComboBox& box)
{
    QStringList entries;
    for (int i = 0; i < box.count(); ++i)
        entries << box.itemText(i);
    return entries;
}

bool RunStartup(WindowHarness& h)
{
    return StartupSequence(h.window, h.facilities, h.queue, h.settings, h.fragments);
}

// Whether the startup opened the queue store: an open store answers its
// unmarked records, a closed one nothing. Only for stores with records.
bool StoreOpened(WindowHarness& h)
{
    return !h.store.unmarkedAddresses().isEmpty();
}

// What a startup that ended at site.ini must have left alone.
void ExpectEndedBeforeTheTitle(WindowHarness& h)
{
    EXPECT_EQ(h.programExit.endRequests, 1);
    EXPECT_EQ(h.window.windowTitle(), QString());
    EXPECT_EQ(h.window.titleLabel->text(), QString());
    EXPECT_EQ(h.settings.windowTitle, QString());
    EXPECT_EQ(h.fragments.head, QString());
    EXPECT_EQ(h.fragments.tail, QString());
    EXPECT_NE(h.window.progressLabel->text(), kProgressLine);
    EXPECT_EQ(h.fakeInterpreters.listings, 0);
    EXPECT_TRUE(h.fakeInterpreters.terminated.isEmpty());
    EXPECT_EQ(h.queue.count(), 0);
    EXPECT_FALSE(StoreOpened(h));
}

struct SiteCase {
    const char* name;
    // The bytes of site.ini from the harness's key; none: no file.
    std::function<std::optional<QByteArray>(const QByteArray& key)> file;
    QString message;  // empty: startup succeeds
    QString displayName;
    QString dealerCode;
};

std::function<std::optional<QByteArray>(const QByteArray&)> Sealed(const QString& text)
{
    return [text](const QByteArray& key) { return SealSiteConfig(text, key); };
}

enum class Where { Middle, Last };

std::function<std::optional<QByteArray>(const QByteArray&)> Tampered(const QString& text, Where where)
{
    return [text, where](const QByteArray& key) {
        QByteArray sealed = SealSiteConfig(text, key);
        const qsizetype at = where == Where::Middle ? sealed.size() / 2 : sealed.size() - 1;
        sealed[at] = static_cast<char>(sealed[at] ^ 0x01);
        return sealed;
    };
}

TEST(StartupSiteIniTest, TitleAndDealerCodeOrTheMessageAndTheEnd)
{
    const SiteCase cases[] = {
        {"two fields", Sealed(QStringLiteral("A*B")), QString(), QStringLiteral("A"), QStringLiteral("B")},
        {"Chinese name", Sealed(QStringLiteral("影视中心*代码7")), QString(), QStringLiteral("影视中心"),
         QStringLiteral("代码7")},
        {"empty first field", Sealed(QStringLiteral("*B")), QString(), QString(), QStringLiteral("B")},
        {"empty dealer code", Sealed(QStringLiteral("A*")), QString(), QStringLiteral("A"), QString()},
        {"spaces kept", Sealed(QStringLiteral(" A * B ")), QString(), QStringLiteral(" A "),
         QStringLiteral(" B ")},
        {"one field", Sealed(QStringLiteral("AB")), kCorruptSite, {}, {}},
        {"three fields", Sealed(QStringLiteral("A*B*C")), kCorruptSite, {}, {}},
        {"sealed empty text", Sealed(QString()), kCorruptSite, {}, {}},
        {"empty file", [](const QByteArray&) { return QByteArray(); }, kCorruptSite, {}, {}},
        {"plain text", [](const QByteArray&) { return QByteArray("A*B"); }, kCorruptSite, {}, {}},
        {"missing file", [](const QByteArray&) { return std::nullopt; }, kMissingSite, {}, {}},
        {"changed byte in the middle", Tampered(QStringLiteral("A*B"), Where::Middle), kCorruptSite, {}, {}},
        {"changed last byte", Tampered(QStringLiteral("A*B"), Where::Last), kCorruptSite, {}, {}},
        {"sealed with another key",
         [](const QByteArray&) { return SealSiteConfig(QStringLiteral("A*B"), "Zp3Wm8Tc1Q"); }, kCorruptSite, {}, {}},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        if (const std::optional<QByteArray> bytes = c.file(h.facilities.settings.siteKey))
            WriteBytes(h.Path(QStringLiteral("site.ini")), *bytes);
        WriteFragments(h.facilities.programFolder, "HEAD", "TAIL");
        MakeStore(h.Path(QStringLiteral("max.edb")), {QStringLiteral("a"), QStringLiteral("b")});
        h.fakeInterpreters.leftovers = {11, 12};

        const bool ready = RunStartup(h);

        if (c.message.isEmpty()) {
            EXPECT_TRUE(ready);
            EXPECT_TRUE(h.messages.shown.isEmpty()) << h.messages.shown.first().text.toStdString();
            EXPECT_EQ(h.programExit.endRequests, 0);
            const QString title = c.displayName + QStringLiteral("[Quenda]");
            EXPECT_EQ(h.settings.displayName, c.displayName);
            EXPECT_EQ(h.settings.dealerCode, c.dealerCode);
            EXPECT_EQ(h.settings.windowTitle, title);
            EXPECT_EQ(h.window.windowTitle(), title);
            EXPECT_EQ(h.window.titleLabel->text(), title);
            EXPECT_EQ(h.fragments.head, QStringLiteral("HEAD"));
            EXPECT_EQ(h.fragments.tail, kTaskkill + QStringLiteral("TAIL"));
            EXPECT_EQ(h.window.progressLabel->text(), kProgressLine);
            EXPECT_EQ(h.fakeInterpreters.terminated, (QList<qint64>{11, 12}));
            EXPECT_EQ(h.QueueAddresses(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
            EXPECT_EQ(h.window.queueGroup->title(), QStringLiteral("视频地址（剩余2个）"));
        } else {
            EXPECT_FALSE(ready);
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, c.message);
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("错误提示"));
            EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
            // The program ends after the box: it must stay up until dismissed.
            EXPECT_TRUE(h.messages.shown[0].waited);
            ExpectEndedBeforeTheTitle(h);
        }
    }
}

TEST(StartupUpdateCheckTest, NoticeGoesOnNetworkFailureEndsBeforeSiteIni)
{
    const struct {
        const char* name;
        QByteArray body;
        QString message;
        QString title;
        bool goesOn;
    } cases[] = {
        {"same version", "a*b*c*d*e*1", QString(), QString(), true},
        {"no answer", QByteArray(), QString(), QString(), true},
        {"other version", "a*b*c*d*e*2",
         QStringLiteral("发现新版本！如需更新请进入官网下载最新版！官网地址：vendor.test.invalid"),
         QStringLiteral("更新提示"), true},
        {"not a version file", "<html>502</html>", QStringLiteral("网络故障，请稍后再试！"),
         QStringLiteral("提示"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        WriteSiteIni(h.dir.path(), QStringLiteral("A*B"), h.facilities.settings.siteKey);
        MakeStore(h.Path(QStringLiteral("max.edb")), {QStringLiteral("a")});
        const QByteArray body = c.body;
        h.scriptedHttp.answer = [body](const QByteArray&) { return HttpReply{body, "text/plain"}; };

        EXPECT_EQ(RunStartup(h), c.goesOn);

        EXPECT_EQ(h.scriptedHttp.requests, (QList<QByteArray>{"http://vendor.test.invalid/gengxin.txt"}));
        if (c.message.isEmpty()) {
            EXPECT_TRUE(h.messages.shown.isEmpty());
        } else {
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, c.message);
            EXPECT_EQ(h.messages.shown[0].title, c.title);
            EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
            // The startup goes on, or ends, once the box is dismissed.
            EXPECT_TRUE(h.messages.shown[0].waited);
        }
        if (c.goesOn) {
            EXPECT_EQ(h.programExit.endRequests, 0);
            EXPECT_EQ(h.window.windowTitle(), QStringLiteral("A[Quenda]"));
            EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("a")});
        } else {
            ExpectEndedBeforeTheTitle(h);
            EXPECT_EQ(h.settings.displayName, QString());
        }
    }
}

TEST(StartupFragmentsTest, ComeFromTheProgramFolderWhileSiteIniAndStoreComeFromTheCurrentFolder)
{
    const struct {
        const char* name;
        std::optional<QByteArray> head;
        std::optional<QByteArray> tail;
    } cases[] = {
        {"both present", QByteArray("@echo off\r\ncd /d %~dp0\r\n"), QByteArray("exit\r\n")},
        {"both missing", std::nullopt, std::nullopt},
        {"head only", QByteArray("@echo off\r\n"), std::nullopt},
        {"tail only", std::nullopt, QByteArray("exit\r\n")},
        {"empty files", QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        QTemporaryDir programDir;
        ASSERT_TRUE(programDir.isValid());
        h.facilities.programFolder = programDir.path();

        // Decoys: whatever is read from the wrong folder shows.
        WriteSiteIni(h.dir.path(), QStringLiteral("Current*1"), h.facilities.settings.siteKey);
        WriteSiteIni(programDir.path(), QStringLiteral("Program*2"), h.facilities.settings.siteKey);
        MakeStore(h.Path(QStringLiteral("max.edb")), {QStringLiteral("current")});
        MakeStore(programDir.filePath(QStringLiteral("max.edb")), {QStringLiteral("program")});
        WriteFragments(h.dir.path(), "WRONG HEAD", "WRONG TAIL");
        if (c.head)
            WriteBytes(programDir.filePath(QStringLiteral("bin/Cuttop.db")), *c.head);
        if (c.tail)
            WriteBytes(programDir.filePath(QStringLiteral("bin/Cutbottom.db")), *c.tail);

        ASSERT_TRUE(RunStartup(h));

        EXPECT_TRUE(h.messages.shown.isEmpty());
        EXPECT_EQ(h.window.windowTitle(), QStringLiteral("Current[Quenda]"));
        EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("current")});
        EXPECT_EQ(h.fragments.head, QString::fromUtf8(c.head.value_or(QByteArray())));
        EXPECT_EQ(h.fragments.tail,
                  QStringLiteral("taskkill /im cmd.exe /f \r\n") + QString::fromUtf8(c.tail.value_or(QByteArray())));
    }
}

TEST(StartupSaveFolderTest, EveryDriveIsOfferedWithVideoAndNoneIsChosen)
{
    QTemporaryDir drive;
    ASSERT_TRUE(drive.isValid());
    const struct {
        const char* name;
        QStringList drives;
        QStringList entries;
    } cases[] = {
        {"two drives", {QStringLiteral("/home/u"), QStringLiteral("/media/u/USB")},
         {QStringLiteral("/home/u/video"), QStringLiteral("/media/u/USB/video")}},
        {"no drives", {}, {}},
        {"an existing folder", {drive.path()}, {drive.path() + QStringLiteral("/video")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        WriteSiteIni(h.dir.path(), QStringLiteral("A*B"), h.facilities.settings.siteKey);
        MakeStore(h.Path(QStringLiteral("max.edb")), {});
        h.drives.roots = c.drives;

        ASSERT_TRUE(RunStartup(h));

        const QComboBox& box = *h.window.saveFolderBox;
        EXPECT_EQ(Entries(box), c.entries);
        EXPECT_EQ(box.currentIndex(), -1);
        EXPECT_EQ(box.currentText(), QString());
    }
    // Offering a folder does not make it.
    EXPECT_FALSE(QFileInfo::exists(drive.filePath(QStringLiteral("video"))));
}

// Doubles that log when the sequence reaches them.
class LoggingDriveList final : public DriveList {
public:
    explicit LoggingDriveList(QStringList& events) : events_(events) {}
    QStringList drives() const override
    {
        events_ << QStringLiteral("drives");
        return {QStringLiteral("/home/u")};
    }

private:
    QStringList& events_;
};

class LoggingInterpreters final : public InterpreterProcesses {
public:
    explicit LoggingInterpreters(QStringList& events) : events_(events) {}
    qint64 runHidden(const QString&, std::function<void()>) override { return 0; }
    QList<qint64> running() override
    {
        events_ << QStringLiteral("interpreters");
        if (onListing)
            onListing();
        return {21};
    }
    void terminate(qint64 id) override { terminated << id; }

    std::function<void()> onListing;
    QList<qint64> terminated;

private:
    QStringList& events_;
};

TEST(StartupOrderTest, StepsRunInTheirOrder)
{
    WindowHarness h;
    WriteSiteIni(h.dir.path(), QStringLiteral("A*B"), h.facilities.settings.siteKey);
    WriteFragments(h.facilities.programFolder, "HEAD", "TAIL");
    MakeStore(h.Path(QStringLiteral("max.edb")), {QStringLiteral("a"), QStringLiteral("b")});

    QStringList events;
    LoggingDriveList drives(events);
    LoggingInterpreters interpreters(events);
    AppFacilities facilities{h.messages,   h.programExit, h.shell,
                             h.scriptedHttp, interpreters, drives,
                             h.facilities.settings, h.facilities.programFolder};

    h.scriptedHttp.answer = [&](const QByteArray&) {
        events << QStringLiteral("update check");
        // The choices are there; site.ini has not been read yet.
        EXPECT_EQ(Entries(*h.window.saveFolderBox), QStringList{QStringLiteral("/home/u/video")});
        EXPECT_EQ(h.settings.serverHost, QStringLiteral("vendor.test.invalid"));
        EXPECT_EQ(h.window.windowTitle(), QString());
        EXPECT_EQ(h.settings.displayName, QString());
        EXPECT_EQ(h.fragments.tail, QString());
        return HttpReply{};
    };
    interpreters.onListing = [&] {
        // Title, fragments and the progress line come before; the queue after.
        EXPECT_EQ(h.window.windowTitle(), QStringLiteral("A[Quenda]"));
        EXPECT_EQ(h.fragments.tail, kTaskkill + QStringLiteral("TAIL"));
        EXPECT_EQ(h.window.progressLabel->text(), kProgressLine);
        EXPECT_EQ(h.queue.count(), 0);
        EXPECT_FALSE(StoreOpened(h));
    };

    EXPECT_TRUE(StartupSequence(h.window, facilities, h.queue, h.settings, h.fragments));

    EXPECT_EQ(events, (QStringList{QStringLiteral("drives"), QStringLiteral("update check"),
                                   QStringLiteral("interpreters")}));
    EXPECT_EQ(h.scriptedHttp.requests, (QList<QByteArray>{"http://vendor.test.invalid/gengxin.txt"}));
    EXPECT_EQ(interpreters.terminated, QList<qint64>{21});
    EXPECT_EQ(h.QueueAddresses(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(h.messages.shown.isEmpty());
    EXPECT_EQ(h.programExit.endRequests, 0);
}

// The store is the last step: its failures end the program after the title,
// the fragments and the stray interpreters.
TEST(StartupStoreTest, AMissingOrDamagedStoreShowsItsMessageAndEndsAfterEverythingElse)
{
    const QString missing = QStringLiteral("数据库max文件不存在！");
    const QString damaged = QStringLiteral("数据库max文件已损坏！");
    const struct {
        const char* name;
        std::function<void(const QString& file)> make;
        QString message;
    } cases[] = {
        {"no store", [](const QString&) {}, missing},
        {"empty file", [](const QString& file) { WriteBytes(file, QByteArray()); }, damaged},
        {"text that starts like SQLite",
         [](const QString& file) { WriteBytes(file, QByteArray("SQLite format 3").append('\0').append(200, 'x')); },
         damaged},
        {"a folder of that name", [](const QString& file) { ASSERT_TRUE(QDir().mkdir(file)); }, damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        WriteSiteIni(h.dir.path(), QStringLiteral("A*B"), h.facilities.settings.siteKey);
        h.fakeInterpreters.leftovers = {5};
        c.make(h.Path(QStringLiteral("max.edb")));

        EXPECT_FALSE(RunStartup(h));

        ASSERT_EQ(h.messages.shown.size(), 1);
        EXPECT_EQ(h.messages.shown[0].text, c.message);
        EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("错误提示"));
        EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::Error);
        EXPECT_TRUE(h.messages.shown[0].waited);
        EXPECT_EQ(h.programExit.endRequests, 1);
        EXPECT_EQ(h.window.windowTitle(), QStringLiteral("A[Quenda]"));
        EXPECT_EQ(h.window.progressLabel->text(), kProgressLine);
        EXPECT_EQ(h.fakeInterpreters.terminated, QList<qint64>{5});
        EXPECT_EQ(h.queue.count(), 0);
        EXPECT_EQ(h.window.queueRows->topLevelItemCount(), 0);
        EXPECT_EQ(h.window.queueGroup->title(), QStringLiteral("视频（剩余0个）"));
    }
}

}  // namespace
}  // namespace quenda
