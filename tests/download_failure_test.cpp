// How the download component reports a transfer that cannot succeed.

#include "download/curl_downloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/http_test_server.h"
#include "tests/support/range_test_host.h"

namespace quenda {
namespace {

using testing::DownloadNoticeRecorder;
using testing::PumpEventsFor;
using testing::PumpEventsUntil;
using testing::RangeTestHost;

constexpr qint64 kHttpStatus = qint64(DownloadFailure::HttpStatus);
constexpr qint64 kRetriesUsedUp = qint64(DownloadFailure::RetriesUsedUp);
constexpr qint64 kTargetUnwritable = qint64(DownloadFailure::TargetUnwritable);

struct FailureCase {
    const char* name;
    // Makes the host fail and answers the address and the target to use.
    std::function<void(RangeTestHost&, const QTemporaryDir&, QString& address, QString& target)>
        arrange;
    int connections;
    qint64 failure;
    qint64 detail;
};

class DownloadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailureTest, AFailureThatRetryingCannotMendIsReportedOnceAtOnce)
{
    const FailureCase& row = GetParam();
    RangeTestHost host(testing::MakeBody(2 * 1024 * 1024));
    ASSERT_GT(host.Start(), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString address = host.Address();
    QString target = dir.filePath(QStringLiteral("原视频.flv"));
    row.arrange(host, dir, address, target);

    CurlDownloadTask task;
    DownloadNoticeRecorder recorder;
    DownloadParams params;
    params.sourceAddress = address;
    params.targetFile = target;
    params.field6 = row.connections;
    params.notifyHandler = recorder.handler();
    task.start(params);
    ASSERT_TRUE(PumpEventsUntil([&] { return recorder.has(DownloadEvent::Failed); }, 20000))
        << "codes so far: " << recorder.codes().size();
    PumpEventsFor(500);
    ASSERT_FALSE(recorder.has(DownloadEvent::BrokeOff));
    ASSERT_FALSE(recorder.has(DownloadEvent::Finished));
    ASSERT_EQ(recorder.count(DownloadEvent::Failed), 1);
    const auto& failed = recorder.notices.back();
    EXPECT_EQ(failed.code, DownloadEvent::Failed);
    EXPECT_EQ(failed.value1, row.failure);
    EXPECT_EQ(failed.value2, row.detail);
    EXPECT_EQ(failed.value3 + failed.value4, 0);
    EXPECT_EQ(task.speed(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"notFound",
                    [](RangeTestHost& host, const QTemporaryDir&, QString&, QString&) {
                        host.status = 404;
                    },
                    5, kHttpStatus, 404},
        FailureCase{"forbidden",
                    [](RangeTestHost& host, const QTemporaryDir&, QString&, QString&) {
                        host.status = 403;
                    },
                    1, kHttpStatus, 403},
        FailureCase{"targetFolderRemoved",
                    [](RangeTestHost&, const QTemporaryDir& dir, QString&, QString& target) {
                        target = dir.filePath(QStringLiteral("gone/原视频.flv"));
                    },
                    5, kTargetUnwritable, ENOENT},
        FailureCase{"targetIsAFolder",
                    [](RangeTestHost&, const QTemporaryDir& dir, QString&, QString& target) {
                        QDir(dir.path()).mkdir(QStringLiteral("folder"));
                        target = dir.filePath(QStringLiteral("folder"));
                    },
                    5, kTargetUnwritable, EISDIR},
        FailureCase{"diskFull",
                    [](RangeTestHost&, const QTemporaryDir&, QString&, QString& target) {
                        // Every write there fails as on a full disk.
                        target = QStringLiteral("/dev/full");
                    },
                    1, kTargetUnwritable, ENOSPC}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Makes a file unwritable even for the superuser, whom file modes do not
// bind, and writable again when it goes.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path)
        : handle_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        set_ = handle_ >= 0 && setFlag(true);
    }
    ~ImmutableFile()
    {
        if (set_)
            setFlag(false);
        if (handle_ >= 0)
            ::close(handle_);
    }
    bool isSet() const { return set_; }

private:
    bool setFlag(bool on)
    {
        int flags = 0;
        if (::ioctl(handle_, FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(handle_, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int handle_;
    bool set_ = false;
};

TEST(DownloadFailureReadOnlyTest, ATargetThatMayNotBeWrittenIsReported)
{
    RangeTestHost host(testing::MakeBody(64 * 1024));
    ASSERT_GT(host.Start(), 0);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("原视频.flv"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    std::unique_ptr<ImmutableFile> immutable;
    qint64 expectedError = EACCES;
    if (geteuid() == 0) {
        immutable = std::make_unique<ImmutableFile>(target);
        if (!immutable->isSet())
            GTEST_SKIP() << "this file system cannot make a file read-only for the superuser";
        expectedError = EPERM;
    } else {
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner));
    }
    CurlDownloadTask task;
    DownloadNoticeRecorder recorder;
    DownloadParams params;
    params.sourceAddress = host.Address();
    params.targetFile = target;
    params.notifyHandler = recorder.handler();
    task.start(params);
    ASSERT_TRUE(PumpEventsUntil([&] { return !recorder.notices.empty(); }, 20000));
    PumpEventsFor(300);
    ASSERT_EQ(recorder.codes(), std::vector<int>{DownloadEvent::Failed});
    EXPECT_EQ(recorder.notices[0].value1, kTargetUnwritable);
    EXPECT_EQ(recorder.notices[0].value2, expectedError);
}

// The engine starts the same address again after each 18; the fourth
// failure in a row ends it with the last status the host gave.
TEST(DownloadRetriesTest, PassingFailuresAreReportedThreeTimesInARowThenAsUsedUp)
{
    struct Row {
        const char* name;
        int status;  // 0: the connection is refused
        qint64 detail;
    };
    for (const Row& row : {Row{"service unavailable", 503, 503}, Row{"refused", 0, 0}}) {
        SCOPED_TRACE(row.name);
        RangeTestHost host(testing::MakeBody(64 * 1024));
        host.status = row.status;
        QString address;
        if (row.status != 0) {
            ASSERT_GT(host.Start(), 0);
            address = host.Address();
        } else {
            address = QStringLiteral("http://127.0.0.1:%1/clip.flv").arg(testing::ClosedLoopbackPort());
        }
        QTemporaryDir dir;
        CurlDownloadTask task;
        DownloadNoticeRecorder recorder;
        DownloadParams params;
        params.sourceAddress = address;
        params.targetFile = dir.filePath(QStringLiteral("原视频.flv"));
        params.field6 = 5;
        params.notifyHandler = recorder.handler();
        for (int attempt = 1; attempt <= 4; ++attempt) {
            SCOPED_TRACE(attempt);
            task.start(params);
            ASSERT_TRUE(PumpEventsUntil([&] { return int(recorder.notices.size()) == attempt; }));
        }
        PumpEventsFor(300);
        ASSERT_EQ(recorder.codes(), (std::vector<int>{DownloadEvent::BrokeOff, DownloadEvent::BrokeOff,
                                                      DownloadEvent::BrokeOff, DownloadEvent::Failed}));
        EXPECT_EQ(recorder.notices[0].value1 + recorder.notices[0].value2, 0);
        EXPECT_EQ(recorder.notices[3].value1, kRetriesUsedUp);
        EXPECT_EQ(recorder.notices[3].value2, row.detail);

        // Once reported, the next start of the address has its tries again.
        task.start(params);
        ASSERT_TRUE(PumpEventsUntil([&] { return recorder.notices.size() == 5; }));
        EXPECT_EQ(recorder.notices[4].code, DownloadEvent::BrokeOff);
    }
}

}  // namespace
}  // namespace quenda
