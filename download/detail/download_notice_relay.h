#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace quenda {

// Carries notices from the worker thread to the thread of the latest start and
// hands on there only those of the generation it expects: a notice already on
// its way when a newer start, a stop or a destroy came in is dropped on
// arrival, since the caller has moved on.
class DownloadNoticeRelay {
public:
    // Runs on the receiving thread, for a notice of the expected generation.
    using Consumer = std::function<void(int code, qint64 value1, qint64 value2)>;

    explicit DownloadNoticeRelay(Consumer consumer);
    ~DownloadNoticeRelay();
    DownloadNoticeRelay(const DownloadNoticeRelay&) = delete;
    DownloadNoticeRelay& operator=(const DownloadNoticeRelay&) = delete;

    // On the receiving thread.
    void receiveOnCurrentThread();
    void expect(quint64 generation);
    void expectNothing();
    // Nothing arrives afterwards until receiveOnCurrentThread is called again.
    void close();

    // On any thread.
    void post(quint64 generation, int code, qint64 value1, qint64 value2);

private:
    struct Inbox;

    std::shared_ptr<Inbox> inbox_;
    std::mutex receiverMutex_;  // the receiving thread sets, the worker posts
    QObject* receiver_ = nullptr;  // lives on the thread of the latest start
};

}  // namespace quenda
