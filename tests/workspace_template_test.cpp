#include <QFile>
#include <QGroupBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/window_harness.h"

namespace quenda {
namespace {

using testing::WindowHarness;

const QString kTemplateFolder = QStringLiteral(QUENDA_BUILD_DIR "/workspace-template");

// The workspace a first start from the menu gets: the program must come up
// with the default title and an empty queue, and the queue must take the
// addresses the store tool adds.
TEST(WorkspaceTemplateTest, StartsWithTheDefaultTitleAndAnEmptyQueueThatTakesAddresses)
{
    const struct {
        const char* name;
        QStringList added;  // put in with the store tool's operation before the start
    } cases[] = {
        {"as installed", {}},
        {"after adding two addresses", {QStringLiteral("http://example/1"), QStringLiteral("http://example/2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        for (const QString& file : {QStringLiteral("site.ini"), QStringLiteral("max.edb")})
            ASSERT_TRUE(QFile::copy(kTemplateFolder + QLatin1Char('/') + file, h.Path(file)))
                << "missing " << file.toStdString() << " in " << kTemplateFolder.toStdString();
        if (!c.added.isEmpty()) {
            QString error;
            ASSERT_TRUE(AppendQueueRecords(h.Path(QStringLiteral("max.edb")), c.added, &error))
                << error.toStdString();
        }

        ASSERT_TRUE(StartupSequence(h.window, h.facilities, h.queue, h.settings, h.fragments));

        EXPECT_TRUE(h.messages.shown.isEmpty()) << h.messages.shown.first().text.toStdString();
        EXPECT_EQ(h.programExit.endRequests, 0);
        EXPECT_EQ(h.window.windowTitle(), QStringLiteral("Quenda[Quenda]"));
        EXPECT_EQ(h.window.titleLabel->text(), QStringLiteral("Quenda[Quenda]"));
        EXPECT_EQ(h.settings.dealerCode, QStringLiteral("0000"));
        EXPECT_EQ(h.QueueAddresses(), c.added);
        // An empty store leaves the group box's design caption.
        EXPECT_EQ(h.window.queueGroup->title(), c.added.isEmpty()
                                                 ? QStringLiteral("视频（剩余0个）")
                                                 : QStringLiteral("视频地址（剩余%1个）").arg(c.added.size()));
    }
}

}  // namespace
}  // namespace quenda
