/*
 * Downloads one file at a time with libcurl on its own worker thread, and reports back to the
 * thread that started it through queued Qt calls. CurlDownloadTask::start turns the parameters
 * into a Job of standard types and hands it to CurlDownloadWorker::submit, which stamps it with a
 * new generation and wakes the worker. The worker's run loop picks up only the latest pending job
 * and plays it through a Transfer. Every later submit, cancel or shutdown raises the wanted
 * generation, so a running Transfer finds itself aborted, and its notices are dropped in post and
 * again in CurlDownloadDelivery::deliver. Progress passes through atomics (received bytes, the
 * speed meter's slots, the running generation), which speed and received read from the caller's
 * thread.
 */
#include "platform/curl_download_task.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quenda {

namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr std::size_t kFileBufferBytes = 1024 * 1024;
constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 60;
// Stalls are judged by the program's own monitor; this only frees a connection
// that nobody replaced long after the monitor has given up on it.
constexpr long kLowSpeedSeconds = 180;
// The longest curl_multi_poll wait per loop turn. A newer job, a cancel or a shutdown cuts it
// short through curl_multi_wakeup, so it only bounds how often aborted() is rechecked without a
// wakeup.
constexpr int kIdleWaitMs = 1000;
// The number of break-offs in a row that reach the handler; later ones are swallowed. A Finished
// delivery, or a start with another address, resets the count.
constexpr int kMaxBreaksInARow = 3;
// Both the first request and any redirect are limited to these schemes.
constexpr const char* kProtocols = "http,https,ftp";

// Monotonic milliseconds, so the speed meter's 100 ms slots are not disturbed by changes to the
// wall clock.
qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes per 100 ms slot over the last ten slots; one writer, any readers.
class SpeedMeter {
public:
    void reset()
    {
        for (Slot& slot : slots_) {
            slot.index.store(kNever, std::memory_order_relaxed);
            slot.bytes.store(0, std::memory_order_relaxed);
        }
    }

    // The slot is the 100 ms index modulo ten, and it is zeroed first if it still holds an older
    // index. Example: at 12345 ms the index is 123 and the slot is 3; slot 3 is reused at index
    // 133. The bytes are loaded and stored separately, which relies on there being only one
    // writer.
    void add(qint64 bytes, qint64 nowMs)
    {
        const qint64 index = nowMs / kSlotMs;
        Slot& slot = slots_[static_cast<std::size_t>(index % kSlots)];
        if (slot.index.load(std::memory_order_relaxed) != index) {
            slot.bytes.store(0, std::memory_order_relaxed);
            // The index is stored with release after the zeroing. A reader that acquires the new
            // index therefore never adds the old bytes that were held under it.
            slot.index.store(index, std::memory_order_release);
        }
        slot.bytes.store(slot.bytes.load(std::memory_order_relaxed) + bytes,
                         std::memory_order_relaxed);
    }

    // Sums the slots whose index lies among the ten ending at the current one, which covers 900 to
    // 1000 ms of traffic. Example: at index 123 it takes indices 114 to 123. Stale slots and
    // never-used slots fall outside the window.
    qint64 lastSecond(qint64 nowMs) const
    {
        const qint64 current = nowMs / kSlotMs;
        qint64 sum = 0;
        for (const Slot& slot : slots_) {
            const qint64 index = slot.index.load(std::memory_order_acquire);
            if (index > current - kSlots && index <= current)
                sum += slot.bytes.load(std::memory_order_relaxed);
        }
        return sum;
    }

private:
    static constexpr qint64 kSlotMs = 100;
    static constexpr qint64 kSlots = 10;
    // Far below any real index, so an unused slot never falls inside the window of lastSecond.
    static constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 2;
    struct Slot {
        std::atomic<qint64> index{kNever};
        std::atomic<qint64> bytes{0};
    };
    std::array<Slot, kSlots> slots_;
};

// Only standard types, so that nothing implicitly shared crosses threads.
struct Job {
    // Stamped by submit and compared with wantedGeneration to tell whether the job is still
    // wanted.
    quint64 generation = 0;
    std::string url;
    std::filesystem::path targetFile;
    std::string ftpUser;  // empty unless the address is ftp without its own login
    std::string ftpPassword;
    // Only a request. Transfer resumes only over http(s), and only when the target already holds
    // bytes.
    bool mayResume = false;
};

// Tolerant parsing percent-encodes the characters the address leaves raw. An address that QUrl
// rejects is passed on as its trimmed UTF-8 bytes.
QByteArray EncodedAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    return url.isValid() ? url.toEncoded() : address.trimmed().toUtf8();
}

// Errors that count as a passing break-off rather than a failure. attempt also requires that
// headers or body bytes had arrived and that no write failed.
bool IsPassingFailure(CURLcode code)
{
    switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// With append set, the bytes of a resumed file are continued; otherwise the file is truncated.
std::FILE* OpenFile(const std::filesystem::path& path, bool append)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), append ? L"ab" : L"wb");
#else
    // Close-on-exec: a converter script started meanwhile must not inherit it.
    return std::fopen(path.c_str(), append ? "abe" : "wbe");
#endif
}

// A missing or unreadable file counts as empty, which turns resuming off in Transfer::run.
qint64 ExistingFileSize(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<qint64>(size);
}

// Only the text's ASCII capitals are lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (a != prefix[i])
            return false;
    }
    return true;
}

// Strips blanks and tabs in front, and CR, LF and blanks at the end, which removes a header line's
// terminator.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// The number at the start of text, -1 when there is none.
qint64 LeadingNumber(std::string_view text)
{
    // from_chars accepts a leading minus, hence the check for a negative value. "123-456" gives
    // 123, and "*" gives -1.
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end != text.data() && value >= 0 ? value : -1;
}

}  // namespace

// Lives on the thread of the latest start; only that thread touches it.
struct CurlDownloadDelivery {
    // The generation whose notices are wanted. stop and destroy set it to 0, which no submitted
    // job carries because generations start at 1.
    quint64 currentGeneration = 0;
    DownloadNotifyHandler handler;
    QString lastAddress;
    QString lastTarget;
    // Set by every break-off, whether it is delivered or swallowed, and cleared by each start.
    // start allows resuming only when the last transfer, to the same address and file, broke off.
    bool lastBrokeOff = false;
    int breaksInARow = 0;
    int depth = 0;  // handlers running right now, nested ones included

    // Drops notices from any transfer but the current one, then applies the cap. With
    // kMaxBreaksInARow at 3, the first three break-offs in a row reach the handler and a fourth is
    // swallowed, though it still allows resuming.
    void deliver(quint64 generation, int code, qint64 value1, qint64 value2, qint64 value3,
                 qint64 value4)
    {
        if (generation != currentGeneration)
            return;
        if (code == DownloadEvent::BrokeOff) {
            lastBrokeOff = true;
            if (breaksInARow >= kMaxBreaksInARow)
                return;
            ++breaksInARow;
        } else if (code == DownloadEvent::Finished) {
            breaksInARow = 0;
        }
        // A copy, since the handler may start a new transfer and replace it.
        const DownloadNotifyHandler call = handler;
        if (!call)
            return;
        // depth lets disposeReceiver tell that it is running inside a handler.
        ++depth;
        call(code, value1, value2, value3, value4);
        --depth;
    }
};

// Owns the multi handle and the worker thread. The fields under mutex hand over jobs, the atomics
// carry progress to the caller's thread, and postMutex guards the receiver used for notices.
struct CurlDownloadWorker {
    CurlDownloadWorker()
    {
        static std::once_flag globalInit;
        // libcurl's global setup runs once per process, before the first multi handle is made.
        std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
    }

    ~CurlDownloadWorker()
    {
        shutDown();
        if (multi)
            curl_multi_cleanup(multi);
    }

    // Replaces any job that has not been picked up yet, so only the latest one survives. The
    // thread starts on the first submit and never after shutdown. The wakeup cuts short the
    // running transfer's poll, so that transfer sees it is no longer current.
    quint64 submit(Job job)
    {
        quint64 generation = 0;
        {
            const std::lock_guard lock(mutex);
            generation = job.generation = ++lastGeneration;
            wantedGeneration.store(generation);
            pending = std::move(job);
            if (!thread.joinable() && !quitting)
                thread = std::thread([this] { run(); });
        }
        wake.notify_one();
        interruptTransfer();
        return generation;
    }

    // Raises the wanted generation without giving a new job, so the running transfer aborts and
    // its notices are dropped while the thread goes back to waiting.
    void cancel()
    {
        {
            const std::lock_guard lock(mutex);
            wantedGeneration.store(++lastGeneration);
            pending.reset();
        }
        interruptTransfer();
    }

    // Joins the thread. The destructor calls it again, and that second call finds nothing to join.
    void shutDown()
    {
        {
            const std::lock_guard lock(mutex);
            quitting = true;
            wantedGeneration.store(++lastGeneration);
            pending.reset();
        }
        wake.notify_one();
        interruptTransfer();
        if (thread.joinable())
            thread.join();
    }

    bool isCurrent(quint64 generation) const { return wantedGeneration.load() == generation; }

    // Speed counts only while a transfer of the wanted generation is under way.
    bool isReporting() const
    {
        return transferring.load() && runningGeneration.load() == wantedGeneration.load();
    }

    void setReceiver(QObject* object)
    {
        const std::lock_guard lock(postMutex);
        receiver = object;
    }

    // Runs on the worker thread; the queued call runs deliver on the receiver's thread. postMutex
    // keeps setReceiver from swapping the receiver during a post. The weak pointer turns a call
    // that arrives after the task is gone into nothing.
    void post(quint64 generation, int code, qint64 value2)
    {
        const std::lock_guard lock(postMutex);
        if (!receiver || !isCurrent(generation))
            return;
        QMetaObject::invokeMethod(
            receiver,
            [target = delivery, generation, code, value2] {
                if (const auto alive = target.lock())
                    alive->deliver(generation, code, 0, value2, 0, 0);
            },
            Qt::QueuedConnection);
    }

    void interruptTransfer()
    {
        if (multi)
            curl_multi_wakeup(multi);
    }

    void run();

    CURLM* multi = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Job> pending;
    bool quitting = false;
    quint64 lastGeneration = 0;
    std::thread thread;

    // Raised under mutex but read without it, both by the transfer and by the caller's thread.
    std::atomic<quint64> wantedGeneration{0};
    std::atomic<quint64> runningGeneration{0};
    std::atomic<bool> transferring{false};
    // The bytes in the target file so far, counting a resumed part.
    std::atomic<qint64> received{0};
    SpeedMeter meter;

    std::mutex postMutex;
    QObject* receiver = nullptr;
    std::weak_ptr<CurlDownloadDelivery> delivery;
};

namespace {

// One job on the worker thread: at most two requests (the second when the
// server refuses to resume), the target file, and the job's notifications.
class Transfer {
public:
    // http_ decides whether headers are read and whether resuming is allowed. Other schemes learn
    // their size from libcurl at the first body bytes.
    Transfer(CurlDownloadWorker& worker, CURL* easy, const Job& job)
        : worker_(worker),
          easy_(easy),
          job_(job),
          http_(StartsWithNoCase(job.url, "http://") || StartsWithNoCase(job.url, "https://"))
    {
    }
    ~Transfer() { closeTarget(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // When resuming, the file is opened in takeFinalHeaders once the status is known. A
    // RangeRefused first attempt is retried once from zero: with 1000 bytes on disk and a 206
    // starting at 0, the second request truncates the file and fetches all of it. Failed and
    // Aborted post nothing.
    void run()
    {
        if (job_.mayResume && http_)
            resumeFrom_ = ExistingFileSize(job_.targetFile);
        // A resumed file is opened once the server has said how it answers.
        if (resumeFrom_ == 0 && !openTarget(false))
            return;
        Outcome outcome = attempt();
        if (outcome == Outcome::RangeRefused) {
            resumeFrom_ = 0;
            if (!openTarget(false))
                return;
            outcome = attempt();
        }
        if (outcome == Outcome::Finished) {
            // A finished transfer that never opened the file, one with an empty body, still leaves
            // an empty target behind.
            if (!file_ && !openTarget(false))
                return;
            if (closeTarget())
                worker_.post(job_.generation, DownloadEvent::Finished, 0);
        } else if (closeTarget() && outcome == Outcome::BrokeOff) {
            worker_.post(job_.generation, DownloadEvent::BrokeOff, 0);
        }
    }

private:
    enum class Outcome { Finished, BrokeOff, RangeRefused, Failed, Aborted };

    bool aborted() const { return !worker_.isCurrent(job_.generation); }

    // Drives the easy handle through the shared multi handle until libcurl reports it done or the
    // job stops being current. A multi error also ends the loop and leaves CURLE_FAILED_INIT,
    // which ends as Failed.
    Outcome attempt()
    {
        written_ = 0;
        contentLength_ = rangeStart_ = rangeTotal_ = -1;
        finalHeadersSeen_ = sizeReported_ = writeFailed_ = rangeMismatch_ = false;
        configure();

        CURLcode result = CURLE_FAILED_INIT;
        curl_multi_add_handle(worker_.multi, easy_);
        bool done = false;
        while (!done && !aborted()) {
            int running = 0;
            if (curl_multi_perform(worker_.multi, &running) != CURLM_OK)
                break;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(worker_.multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (!done)
                curl_multi_poll(worker_.multi, nullptr, 0, kIdleWaitMs, nullptr);
        }
        curl_multi_remove_handle(worker_.multi, easy_);

        if (aborted())
            return Outcome::Aborted;
        if (result == CURLE_OK)
            return Outcome::Finished;
        // A range mismatch stops the request through a 0 returned from the header callback, so it
        // is tested before the general error mapping.
        if (rangeMismatch_)
            return Outcome::RangeRefused;
        // A server that rejects the range with 416 counts as refusing to resume, for example when
        // the part on disk already has the file's full length.
        if (resumeFrom_ > 0 && result == CURLE_HTTP_RETURNED_ERROR) {
            long status = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
            if (status == 416)
                return Outcome::RangeRefused;
        }
        // A passing network error counts as a break-off only once final headers or bytes had
        // arrived. A failure before that, or a local write error, is a plain failure.
        if (!writeFailed_ && IsPassingFailure(result) && (finalHeadersSeen_ || written_ > 0))
            return Outcome::BrokeOff;
        return Outcome::Failed;
    }

    void configure()
    {
        // The reset clears every option from the previous attempt, range and login included,
        // before this job's options are set.
        curl_easy_reset(easy_);
        curl_easy_setopt(easy_, CURLOPT_URL, job_.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
        // Turns statuses of 400 and above into CURLE_HTTP_RETURNED_ERROR, which attempt reads for
        // the 416 case.
        curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        // Ends a transfer that stays below 1 byte/s for kLowSpeedSeconds with
        // CURLE_OPERATION_TIMEDOUT, which counts as a break-off.
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
#if LIBCURL_VERSION_NUM >= 0x075700
        // An abandoned name lookup must not hold the worker until it ends.
        curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
#endif
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::HeaderCallback);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::BodyCallback);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        if (!job_.ftpUser.empty()) {
            curl_easy_setopt(easy_, CURLOPT_USERNAME, job_.ftpUser.c_str());
            curl_easy_setopt(easy_, CURLOPT_PASSWORD, job_.ftpPassword.c_str());
        }
        if (resumeFrom_ > 0) {
            // An open-ended range from the bytes on disk: with 1000 bytes already kept, it asks
            // for "1000-".
            rangeText_ = std::to_string(resumeFrom_) + "-";
            curl_easy_setopt(easy_, CURLOPT_RANGE, rangeText_.c_str());
        }
    }

    // A static entry point for libcurl, where self is the Transfer set through HEADERDATA or
    // WRITEDATA. Returning fewer bytes than were given makes libcurl end the request with an
    // error.
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->takeHeader(std::string_view(data, size * count));
    }

    static size_t BodyCallback(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->takeBody(data, size * count);
    }

    // Headers are read only for http(s), and only until the final 2xx block ends. A status line
    // opens a new block after a redirect or an interim reply, so values from the earlier response
    // are forgotten.
    size_t takeHeader(std::string_view line)
    {
        if (finalHeadersSeen_ || !http_)
            return line.size();
        if (StartsWithNoCase(line, "http/")) {
            contentLength_ = rangeStart_ = rangeTotal_ = -1;
            return line.size();
        }
        const std::string_view text = Trimmed(line);
        if (text.empty()) {
            long status = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
            // Returning 0 aborts the request. When rangeMismatch_ is set, attempt then reports
            // RangeRefused.
            if (status >= 200 && status < 300 && !takeFinalHeaders(status))
                return 0;
        } else if (StartsWithNoCase(text, "content-length:")) {
            // 15 and 14 are the lengths of the matched header names with their colons.
            contentLength_ = LeadingNumber(Trimmed(text.substr(15)));
        } else if (StartsWithNoCase(text, "content-range:")) {
            // "bytes first-last/total", where total may be "*"
            const std::string_view range = Trimmed(text.substr(14));
            const std::size_t space = range.find(' ');
            const std::size_t slash = range.find('/');
            if (space != std::string_view::npos)
                rangeStart_ = LeadingNumber(range.substr(space + 1));
            if (slash != std::string_view::npos)
                rangeTotal_ = LeadingNumber(range.substr(slash + 1));
        }
        return line.size();
    }

    // Runs once, at the end of the final 2xx headers. When resuming, a 206 must start exactly at
    // the bytes on disk, and any other 2xx truncates instead of appending. For a 206 without a
    // total, the size is the bytes on disk plus Content-Length: 1000 + 4000 gives 5000.
    bool takeFinalHeaders(long status)
    {
        finalHeadersSeen_ = true;
        if (resumeFrom_ > 0) {
            if (status == 206 && rangeStart_ != resumeFrom_) {
                rangeMismatch_ = true;
                return false;
            }
            if (status != 206)
                resumeFrom_ = 0;  // the server sends the whole file: start over
            if (!openTarget(resumeFrom_ > 0))
                return false;
        }
        // Progress restarts at the bytes kept on disk, or at 0 when starting over.
        worker_.received.store(resumeFrom_, std::memory_order_relaxed);
        qint64 total = contentLength_;
        if (status == 206) {
            total = rangeTotal_ >= 0 ? rangeTotal_
                    : contentLength_ >= 0 ? resumeFrom_ + contentLength_
                                          : -1;
        }
        if (total >= 0)
            reportSize(total);
        return true;
    }

    // Returning 0 on an abort makes libcurl stop at once instead of finishing a job nobody wants
    // any more.
    size_t takeBody(const char* data, size_t size)
    {
        if (aborted() || (!file_ && !openTarget(false)))
            return 0;
        if (std::fwrite(data, 1, size, file_) != size) {
            writeFailed_ = true;
            return 0;
        }
        written_ += static_cast<qint64>(size);
        worker_.received.store(resumeFrom_ + written_, std::memory_order_relaxed);
        worker_.meter.add(static_cast<qint64>(size), NowMs());
        // For non-http schemes no headers are read here, so the size is taken once from libcurl at
        // the first body bytes, if libcurl knows one.
        if (!sizeReported_ && !http_) {
            curl_off_t length = -1;
            curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0)
                reportSize(length);
            sizeReported_ = true;
        }
        return size;
    }

    void reportSize(qint64 total)
    {
        sizeReported_ = true;
        worker_.post(job_.generation, DownloadEvent::SizeKnown, total);
    }

    // A failure sets writeFailed_, so an attempt that cannot write never counts as a break-off.
    bool openTarget(bool append)
    {
        closeTarget();
        file_ = OpenFile(job_.targetFile, append);
        if (!file_) {
            writeFailed_ = true;
            return false;
        }
        std::setvbuf(file_, nullptr, _IOFBF, kFileBufferBytes);
        return true;
    }

    // True when no file is open, or when the open file had no stream error and closed. run relies
    // on it to decide whether to report.
    bool closeTarget()
    {
        if (!file_)
            return true;
        const bool fine = std::ferror(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return fine && closed;
    }

    CurlDownloadWorker& worker_;
    CURL* easy_;
    // Refers to the Job held in the worker's run loop, which outlives the Transfer.
    const Job& job_;
    const bool http_;
    std::FILE* file_ = nullptr;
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

}  // namespace

// The easy handle is reused across jobs and reset by each attempt. The progress counters are reset
// before runningGeneration names the new job, so a reader that sees the new generation sees the
// reset counts.
void CurlDownloadWorker::run()
{
    CURL* easy = curl_easy_init();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return quitting || pending.has_value(); });
            if (quitting)
                break;
            job = std::move(*pending);
            pending.reset();
        }
        // A job cancelled between submit and pickup, or a failed curl setup, is dropped without
        // any notice.
        if (!isCurrent(job.generation) || !easy || !multi)
            continue;
        meter.reset();
        received.store(0);
        runningGeneration.store(job.generation);
        transferring.store(true);
        Transfer(*this, easy, job).run();
        transferring.store(false);
    }
    if (easy)
        curl_easy_cleanup(easy);
}

// The worker holds the delivery only weakly, so notices queued after the task is gone do nothing.
CurlDownloadTask::CurlDownloadTask()
    : worker_(std::make_unique<CurlDownloadWorker>()),
      delivery_(std::make_shared<CurlDownloadDelivery>())
{
    worker_->delivery = delivery_;
}

CurlDownloadTask::~CurlDownloadTask()
{
    destroy();
}

// Must run on the thread that is to receive the notices, and moves the receiver there when needed.
// FTP login data from params applies only when the address carries no user of its own.
void CurlDownloadTask::start(const DownloadParams& params)
{
    if (destroyed_)
        return;
    useReceiverOnCurrentThread();
    CurlDownloadDelivery& delivery = *delivery_;
    const bool sameAddress = params.sourceAddress == delivery.lastAddress;
    if (!sameAddress)
        delivery.breaksInARow = 0;

    const QByteArray address = EncodedAddress(params.sourceAddress);
    const QUrl url = QUrl::fromEncoded(address);
    Job job;
    job.url = address.toStdString();
    job.targetFile = std::filesystem::path(params.targetFile.toStdU16String());
    job.mayResume = sameAddress && delivery.lastBrokeOff && params.targetFile == delivery.lastTarget;
    if (url.scheme().compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0
        && url.userName().isEmpty()) {
        job.ftpUser = params.userName.toStdString();
        job.ftpPassword = params.password.toStdString();
    }

    delivery.lastAddress = params.sourceAddress;
    delivery.lastTarget = params.targetFile;
    // Cleared so that only a break-off of this new transfer can let the next start resume.
    delivery.lastBrokeOff = false;
    delivery.handler = params.notifyHandler;
    // Notices are queued to this same thread, so none can be delivered before this assignment.
    delivery.currentGeneration = worker_->submit(std::move(job));
}

qint64 CurlDownloadTask::speed() const
{
    return worker_->isReporting() ? worker_->meter.lastSecond(NowMs()) : 0;
}

// Gives 0 while no transfer of the wanted generation has started, such as right after start or
// stop.
qint64 CurlDownloadTask::received() const
{
    return worker_->runningGeneration.load() == worker_->wantedGeneration.load()
               ? worker_->received.load(std::memory_order_relaxed)
               : 0;
}

// Zeroing the generation here, and raising it in the worker, drops every notice of the stopped
// transfer.
QByteArray CurlDownloadTask::stop(int /*mode*/)
{
    if (!destroyed_) {
        delivery_->currentGeneration = 0;
        worker_->cancel();
    }
    return {};
}

// Runs at most once. It clears the handler so no notice reaches the caller, then joins the worker
// before the receiver is disposed of.
void CurlDownloadTask::destroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    delivery_->currentGeneration = 0;
    delivery_->handler = nullptr;
    worker_->shutDown();
    disposeReceiver();
}

// Notices are queued to receiver_, so it must live on the thread that calls start; a start from
// another thread replaces it.
void CurlDownloadTask::useReceiverOnCurrentThread()
{
    if (receiver_ && receiver_->thread() == QThread::currentThread())
        return;
    disposeReceiver();
    receiver_ = new QObject;
    worker_->setReceiver(receiver_);
}

void CurlDownloadTask::disposeReceiver()
{
    if (!receiver_)
        return;
    // Detached from the worker first, so no later post can target it.
    worker_->setReceiver(nullptr);
    // Inside a handler the receiver is still busy with the event that called it.
    if (delivery_->depth == 0 && receiver_->thread() == QThread::currentThread())
        delete receiver_;
    else
        receiver_->deleteLater();
    receiver_ = nullptr;
}

}  // namespace quenda
