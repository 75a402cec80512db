#include "postproc/work_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "tests/support/qt_printers.h"

namespace quenda {
namespace {

// The start clears every part an earlier run left, however many there were,
// and nothing that only looks like one.
TEST(WorkFilesTest, listsEveryPartFileInPartOrder)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    for (const QString& name :
         {PartFileName(2), PartFileName(10), PartFileName(1), QStringLiteral("原视频.第0段"),
          QStringLiteral("原视频.第01段"), QStringLiteral("原视频.第1段.mp4"), QStringLiteral("x原视频.第5段"),
          kDownloadFile, kJoinListFile}) {
        ASSERT_TRUE(WriteWholeFile(WorkFilePath(folder, name), "x"));
    }
    ASSERT_TRUE(QDir(folder).mkdir(PartFileName(3)));  // a folder is no part file
    ASSERT_TRUE(QFile::link(WorkFilePath(folder, QStringLiteral("gone")), WorkFilePath(folder, PartFileName(4))));

    EXPECT_EQ(PartFileNamesIn(folder),
              (QStringList{QStringLiteral("原视频.第1段"), QStringLiteral("原视频.第2段"),
                           QStringLiteral("原视频.第4段"), QStringLiteral("原视频.第10段")}));
    EXPECT_EQ(PartFileNamesIn(WorkFilePath(folder, QStringLiteral("missing"))), QStringList());
}

}  // namespace
}  // namespace quenda
