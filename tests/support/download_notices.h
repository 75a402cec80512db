#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <functional>
#include <vector>

#include "download/downloader.h"

namespace quenda::testing {

struct DownloadNotice {
    int code;
    qint64 value1, value2, value3, value4;
    bool onCallerThread;  // delivered on the thread that runs the window's events
};

// Records what a download task notifies, on the thread that runs the events.
class DownloadNoticeRecorder {
public:
    DownloadNotifyHandler handler()
    {
        return [this](int code, qint64 v1, qint64 v2, qint64 v3, qint64 v4) {
            notices.push_back({code, v1, v2, v3, v4,
                               QThread::currentThread() == QCoreApplication::instance()->thread()});
            if (onNotice)
                onNotice(code);
            return 1;
        };
    }
    std::vector<int> codes() const
    {
        std::vector<int> result;
        for (const DownloadNotice& notice : notices)
            result.push_back(notice.code);
        return result;
    }
    int count(int code) const
    {
        return int(std::count_if(notices.begin(), notices.end(),
                                 [code](const DownloadNotice& n) { return n.code == code; }));
    }
    bool has(int code) const { return count(code) > 0; }

    std::vector<DownloadNotice> notices;
    std::function<void(int)> onNotice;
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
