// A transfer that broke off, or whose address expired (403, 410), goes on at
// a fresh address into the same file when that host serves the same body,
// and starts over when it does not.

#include "download/curl_downloader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/download_notices.h"
#include "tests/support/http_test_server.h"
#include "tests/support/range_test_host.h"

namespace quenda {
namespace {

using testing::DownloadRecorder;
using testing::Heard;
using testing::HttpTestServer;
using testing::PumpEventsUntil;
using testing::WholeFile;
using Heards = std::vector<Heard>;

constexpr long long kBodyBytes = 1536 * 1024 + 777;
// One connection, so that what is missing is one stretch and the question
// for it is known; several connections resume alike (segmented_download_test).
constexpr int kConnections = 1;
constexpr int kWaitMs = 30000;
const std::string kTag = "\"clip-7\"";
const std::string kDate = "Mon, 01 Jan 2024 00:00:00 GMT";

// What the address before the fresh one did last.
enum class Before { BrokeOff, Forbidden, Gone, NotFound };

// What the fresh address serves.
struct Served {
    std::string body;
    std::string tag;   // "" for none
    std::string date;  // "" for none
};

struct Row {
    const char* name;
    Before before;
    Served fresh;
    bool resumes;
};

class ExpiredAddressResumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The old address sends half of what is asked and breaks off, or
        // refuses with the status set.
        host_.Handle("/old", [this](const httplib::Request&, httplib::Response& response) {
            if (const int status = oldStatus_.load(); status != 0) {
                response.status = status;
                return;
            }
            response.set_header("ETag", kTag);
            response.set_header("Last-Modified", kDate);
            response.set_content_provider(
                body_.size(), "video/x-flv",
                [this](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(body_.data() + offset, length / 2);
                    return false;
                });
        });
        host_.Handle("/fresh", [this](const httplib::Request& request,
                                      httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            freshRanges_.push_back(request.get_header_value("Range"));
            if (!fresh_.tag.empty())
                response.set_header("ETag", fresh_.tag);
            if (!fresh_.date.empty())
                response.set_header("Last-Modified", fresh_.date);
            const std::string body = fresh_.body;
            response.set_content_provider(
                body.size(), "video/x-flv",
                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(body.data() + offset, length);
                    return true;
                });
        });
        ASSERT_GT(host_.Start(), 0);
    }

    QString address(const char* path) const
    {
        return QString::fromUtf8(host_.Address(path));
    }

    // Starts into the target and waits for the end.
    bool run(const QString& from, DownloadRecorder& recorder)
    {
        DownloadRequest request;
        request.sourceAddress = from;
        request.targetFile = target_;
        request.maxConnections = kConnections;
        downloader_.start(request, recorder);
        return PumpEventsUntil([&] { return recorder.ended(); }, kWaitMs);
    }

    std::vector<std::string> freshRanges()
    {
        const std::lock_guard lock(mutex_);
        return freshRanges_;
    }

    const std::string body_ = testing::MakeBody(kBodyBytes, 31);
    HttpTestServer host_;
    QTemporaryDir dir_;
    QString target_ = dir_.filePath(QStringLiteral("原视频.flv"));
    std::atomic<int> oldStatus_{0};
    std::mutex mutex_;
    Served fresh_;
    std::vector<std::string> freshRanges_;
    CurlDownloader downloader_;
};

TEST_F(ExpiredAddressResumeTest, AFreshAddressServingTheSameBodyFetchesOnlyTheRest)
{
    std::string otherBytes = body_;
    otherBytes[kBodyBytes - 10] ^= 0x5A;
    const Row rows[] = {
        {"broke off, same body and tag", Before::BrokeOff, {body_, kTag, kDate}, true},
        {"403, same body and tag", Before::Forbidden, {body_, kTag, kDate}, true},
        {"410, same body and date", Before::Gone, {body_, "", kDate}, true},
        {"403, same size and no validators to compare", Before::Forbidden, {body_, "", ""}, true},
        {"403, same size under another tag", Before::Forbidden, {otherBytes, "\"clip-8\"", kDate},
         false},
        {"403, same size under another date", Before::Forbidden,
         {otherBytes, "", "Tue, 02 Jan 2024 00:00:00 GMT"}, false},
        {"403, another size", Before::Forbidden, {body_ + "more", kTag, kDate}, false},
        // A missing clip is not an expired address: what it left is not trusted.
        {"404 in between", Before::NotFound, {body_, kTag, kDate}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        oldStatus_ = 0;
        {
            const std::lock_guard lock(mutex_);
            fresh_ = row.fresh;
            freshRanges_.clear();
        }
        DownloadRecorder broken;
        ASSERT_TRUE(run(address("/old"), broken));
        ASSERT_EQ(broken.notices.back().heard, Heard::BrokeOff);
        const qint64 kept = downloader_.received();
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, kBodyBytes);

        if (row.before != Before::BrokeOff) {
            const int status = row.before == Before::Forbidden ? 403
                               : row.before == Before::Gone    ? 410
                                                               : 404;
            oldStatus_ = status;
            DownloadRecorder refused;
            ASSERT_TRUE(run(address("/old"), refused));
            ASSERT_EQ(refused.heard(), Heards{Heard::Failed});
            ASSERT_EQ(refused.notices.back().detail, status);
        }

        DownloadRecorder fresh;
        ASSERT_TRUE(run(address("/fresh"), fresh));
        ASSERT_EQ(fresh.heard(), (Heards{Heard::SizeKnown, Heard::Finished}));
        EXPECT_EQ(fresh.notices.front().total, qint64(row.fresh.body.size()));
        EXPECT_EQ(WholeFile(target_).toStdString(), row.fresh.body);
        EXPECT_EQ(downloader_.received(), qint64(row.fresh.body.size()));
        const std::vector<std::string> ranges = freshRanges();
        ASSERT_FALSE(ranges.empty());
        if (row.resumes) {
            EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"})
                << "more than the rest was asked for";
        } else {
            // Whatever the first question was, the body was asked for whole in the end.
            EXPECT_EQ(ranges.back(), "");
        }
    }
}

}  // namespace
}  // namespace quenda
