/*
 * Checks the rules that every drive listing from LinuxDriveList keeps, whatever this machine
 * happens to mount. The home folder always comes first, and every entry is an absolute path that
 * appears once. Each later entry is a writable folder under /media, /mnt or /run/media.
 */
#include "platform/linux/linux_drive_list.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quenda {
namespace {

// The machine's own mounts decide what is listed; only the rules every
// listing keeps are checked.
TEST(LinuxDriveListTest, HomeFirstThenWritableVolumesUnderTheMountRoots)
{
    const QStringList drives = LinuxDriveList().drives();

    ASSERT_FALSE(drives.isEmpty());
    EXPECT_EQ(drives.first(), QDir::cleanPath(QDir::homePath()));
    for (const QString& drive : drives) {
        SCOPED_TRACE(drive.toStdString());
        EXPECT_TRUE(drive.startsWith(QLatin1Char('/')));
        // The root is the only path allowed to end in a slash.
        if (drive != QStringLiteral("/")) {
            EXPECT_FALSE(drive.endsWith(QLatin1Char('/')));
        }
        // A count of 1 for each entry means the listing holds no duplicates.
        EXPECT_EQ(drives.count(drive), 1);
    }
    for (const QString& drive : drives.mid(1)) {
        SCOPED_TRACE(drive.toStdString());
        EXPECT_TRUE(drive.startsWith(QLatin1String("/media/")) || drive.startsWith(QLatin1String("/mnt/"))
                    || drive.startsWith(QLatin1String("/run/media/")));
        const QFileInfo info(drive);
        EXPECT_TRUE(info.isDir());
        EXPECT_TRUE(info.isWritable());
    }
}

}  // namespace
}  // namespace quenda
