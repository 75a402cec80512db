#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#include "download/downloader.h"

namespace quenda::testing {

// Which call of a DownloadListener came in.
enum class Heard { SizeKnown, Finished, BrokeOff, Failed };

inline void PrintTo(Heard heard, std::ostream* out)
{
    static const char* const names[] = {"SizeKnown", "Finished", "BrokeOff", "Failed"};
    *out << names[int(heard)];
}

struct HeardNotice {
    Heard heard;
    qint64 total = 0;        // SizeKnown
    int lastHttpStatus = 0;  // BrokeOff
    DownloadFailure cause = DownloadFailure::HttpStatus;  // Failed
    qint64 detail = 0;                                    // Failed
    bool onCallerThread = false;  // delivered on the thread that runs the events
};

// A DownloadListener that records every call, in order.
class DownloadRecorder final : public DownloadListener {
public:
    void sizeKnown(qint64 total) override { record({Heard::SizeKnown, total}); }
    void finished() override { record({Heard::Finished}); }
    void brokeOff(int lastHttpStatus) override
    {
        record({Heard::BrokeOff, 0, lastHttpStatus});
    }
    void failed(DownloadFailure cause, qint64 detail) override
    {
        record({Heard::Failed, 0, 0, cause, detail});
    }

    std::vector<Heard> heard() const
    {
        std::vector<Heard> result;
        for (const HeardNotice& notice : notices)
            result.push_back(notice.heard);
        return result;
    }
    int count(Heard heard) const
    {
        return int(std::count_if(notices.begin(), notices.end(),
                                 [heard](const HeardNotice& n) { return n.heard == heard; }));
    }
    bool has(Heard heard) const { return count(heard) > 0; }
    // Finished, BrokeOff or Failed came: the transfer is over.
    bool ended() const
    {
        return has(Heard::Finished) || has(Heard::BrokeOff) || has(Heard::Failed);
    }

    std::vector<HeardNotice> notices;
    // Called after each notice is recorded, inside the listener's call.
    std::function<void(Heard)> onNotice;

private:
    void record(HeardNotice notice)
    {
        notice.onCallerThread =
            QThread::currentThread() == QCoreApplication::instance()->thread();
        notices.push_back(notice);
        if (onNotice)
            onNotice(notice.heard);
    }
};

// Runs queued events until done() holds; false when the time ran out first.
inline bool PumpEventsUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

inline void PumpEventsFor(int ms)
{
    PumpEventsUntil([] { return false; }, ms);
}

inline QByteArray WholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace quenda::testing
