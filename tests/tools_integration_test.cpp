// The administrator's tools prepare files the program then reads.
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "tests/support/window_harness.h"

namespace quenda {
namespace {

using testing::WindowHarness;

// Runs a tool from the build folder with the program's key setting left at
// its build default, the one the harness uses.
void RunTool(const char* tool, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only this variable is removed; the rest of the test's environment reaches the tool
    // unchanged.
    environment.remove(QStringLiteral("QUENDA_SITE_KEY"));
    process.setProcessEnvironment(environment);
    // The tool is found by a full path under QUENDA_BUILD_DIR, not through the search path.
    process.start(QString::fromUtf8(QUENDA_BUILD_DIR "/") + QString::fromUtf8(tool), arguments);
    // A failed ASSERT here returns only from RunTool; the calling test then carries on with its
    // next step.
    ASSERT_TRUE(process.waitForStarted(30000)) << tool << ": " << process.errorString().toStdString();
    ASSERT_TRUE(process.waitForFinished(60000)) << tool << " did not finish";
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Standard error is printed only when the exit code is nonzero.
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

TEST(ToolsIntegrationTest, StoreMadeByTheStoreToolLoadsWithItsRows)
{
    WindowHarness h;
    const QString store = h.Path(QStringLiteral("max.edb"));
    // The third address repeats the first and the second has non-ASCII text, so the store must
    // keep duplicates and pass UTF-8 through the command line.
    const QStringList addresses = {QStringLiteral("http://v.example.com/1.html"),
                                   QStringLiteral("http://v.example.com/视频/2.html"),
                                   QStringLiteral("http://v.example.com/1.html")};
    RunTool("quenda-store", {QStringLiteral("create"), store});
    // All three addresses go to one add call, and their argument order must be the queue order.
    RunTool("quenda-store", QStringList{QStringLiteral("add"), store} + addresses);

    ASSERT_EQ(h.queue.load(store), VideoQueue::LoadResult::Loaded);

    EXPECT_EQ(h.QueueAddresses(), addresses);
    const QTreeWidget& list = *h.window.queueRows;
    // The first column numbers rows from 1, so row 0 reads "1".
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        EXPECT_EQ(list.topLevelItem(row)->text(0), QString::number(row + 1));
    EXPECT_TRUE(h.messages.shown.isEmpty());

    // The mark lands in the tool's store like in any other.
    h.queue.markDownloaded(h.queue.head().address);
    QList<QueueRecord> records;
    QString error;
    ASSERT_TRUE(ReadQueueRecords(store, &records, &error)) << error.toStdString();
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[0].marked);
    EXPECT_FALSE(records[2].marked);
}

// A load in a harness of its own, over a copy of the store.
QStringList LoadedFrom(const QString& store)
{
    WindowHarness next;
    // EXPECT rather than ASSERT because this helper returns a value, which gtest's ASSERT macros
    // do not allow.
    EXPECT_TRUE(QFile::copy(store, next.Path(QStringLiteral("max.edb"))));
    EXPECT_EQ(next.queue.load(next.Path(QStringLiteral("max.edb"))), VideoQueue::LoadResult::Loaded);
    return next.QueueAddresses();
}

TEST(ToolsIntegrationTest, AMarkedRecordStaysOutOfTheQueueUntilTheStoreToolUnmarksIt)
{
    WindowHarness h;
    const QString store = h.Path(QStringLiteral("max.edb"));
    const QStringList addresses = {QStringLiteral("http://v.example.com/1.html"),
                                   QStringLiteral("http://v.example.com/2.html"),
                                   QStringLiteral("http://v.example.com/3.html")};
    // There is no create step here, so the test relies on add making the store when none exists.
    RunTool("quenda-store", QStringList{QStringLiteral("add"), store} + addresses);
    ASSERT_EQ(h.queue.load(store), VideoQueue::LoadResult::Loaded);
    h.queue.markDownloaded(addresses[1]);
    // The queue is closed before LoadedFrom copies the file.
    h.queue.close();

    // A fresh load leaves out the marked second address and keeps the other two in order.
    EXPECT_EQ(LoadedFrom(store), (QStringList{addresses[0], addresses[2]}));

    RunTool("quenda-store", {QStringLiteral("unmark"), store, addresses[1]});
    // After the tool unmarks it, all three addresses load again in their first order.
    EXPECT_EQ(LoadedFrom(store), addresses);
}

TEST(ToolsIntegrationTest, SiteIniMadeByTheSiteIniToolGivesTheTitle)
{
    const struct {
        const char* name;
        QString displayName;
        QString code;
    } cases[] = {
        {"ASCII", QStringLiteral("NAME"), QStringLiteral("CODE")},
        {"Chinese", QStringLiteral("影视工作室"), QStringLiteral("经销商8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        // RunTool drops QUENDA_SITE_KEY, so the tool writes site.ini with its build default key;
        // the test relies on the harness holding that same key.
        ASSERT_EQ(h.facilities.settings.siteKey, QByteArray("Qk7Rn2Vx9L"));
        RunTool("quenda-siteini",
                {QStringLiteral("write"), h.Path(QStringLiteral("site.ini")), c.displayName, c.code});
        // StartupSequence is given an empty store made by the store tool.
        RunTool("quenda-store", {QStringLiteral("create"), h.Path(QStringLiteral("max.edb"))});

        ASSERT_TRUE(StartupSequence(h.window, h.facilities, h.queue, h.settings, h.fragments));

        // The expected title is the display name followed directly by "[Quenda]", with no
        // separator.
        const QString title = c.displayName + QStringLiteral("[Quenda]");
        EXPECT_EQ(h.window.windowTitle(), title);
        EXPECT_EQ(h.window.titleLabel->text(), title);
        // The code written into site.ini must come back as the settings' dealerCode.
        EXPECT_EQ(h.settings.dealerCode, c.code);
        EXPECT_TRUE(h.messages.shown.isEmpty());
    }
}

}  // namespace
}  // namespace quenda
