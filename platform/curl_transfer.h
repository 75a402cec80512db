#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <atomic>
#include <string>
#include <string_view>

#include "platform/download_speed_meter.h"

namespace quenda {

class DownloadTargetFile;

// Only standard types, so that nothing implicitly shared crosses threads.
struct CurlRequest {
    std::string url;
    std::string ftpUser;  // empty unless the address is ftp without its own login
    std::string ftpPassword;
};

// Written by the transfer on the worker thread, read from any thread.
struct TransferProgress {
    // Includes the part kept from a broken-off transfer when one is resumed.
    std::atomic<qint64> received{0};
    DownloadSpeedMeter meter;
};

// What a transfer needs from the job that runs it, asked on the worker thread.
class TransferOwner {
public:
    // True once a newer start, a stop or a destroy came in.
    virtual bool abandoned() const = 0;
    // The size of the whole file, resumed part included.
    virtual void sizeKnown(qint64 total) = 0;

protected:
    ~TransferOwner() = default;
};

enum class TransferOutcome {
    Finished,
    BrokeOff,      // a passing failure after the body began; worth a resume
    RangeRefused,  // the server will not continue where the file ends
    Failed,        // nothing to gain from trying the same again
    Abandoned,
};

// Requests of one job on the worker's multi handle. Each run sets the easy
// handle up afresh, writes the body into the target and says how it ended.
class CurlTransfer {
public:
    CurlTransfer(CURLM* multi, CURL* easy, const CurlRequest& request, DownloadTargetFile& target,
                 TransferProgress& progress, TransferOwner& owner);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Only http tells in its answer whether a range request was honoured.
    static bool canResume(std::string_view url);

    // With resumeFrom > 0 asks for the rest of the file and opens the target
    // for appending only once the answer shows where the body starts;
    // otherwise the target must be open already.
    TransferOutcome run(qint64 resumeFrom);

private:
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t BodyCallback(char* data, size_t size, size_t count, void* self);

    void configure();
    TransferOutcome outcome(CURLcode result) const;
    size_t takeHeader(std::string_view line);
    bool takeFinalHeaders(long status);
    size_t takeBody(const char* data, size_t size);
    void reportSize(qint64 total);
    bool openTarget(bool append);

    CURLM* multi_;
    CURL* easy_;
    const CurlRequest& request_;
    DownloadTargetFile& target_;
    TransferProgress& progress_;
    TransferOwner& owner_;
    const bool http_;

    // The state of one request, set afresh by run.
    std::string rangeText_;
    qint64 resumeFrom_ = 0;
    qint64 written_ = 0;
    qint64 contentLength_ = -1;
    qint64 rangeStart_ = -1;
    qint64 rangeTotal_ = -1;
    bool finalHeadersSeen_ = false;
    bool sizeReported_ = false;
    bool writeFailed_ = false;
    bool rangeMismatch_ = false;
};

}  // namespace quenda
