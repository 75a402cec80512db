#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

#include "download/detail/download_notice.h"

class QObject;

namespace quenda {

// Carries notices from the worker thread to the thread of the latest start and
// hands on there only those of the generation it expects: a notice already on
// its way when a newer start, a stop or the downloader's end came in is
// dropped on arrival, since the caller has moved on.
class DownloadNoticeRelay {
public:
    // Runs on the receiving thread, for a notice of the expected generation.
    using Consumer = std::function<void(const DownloadNotice& notice)>;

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
    void post(quint64 generation, const DownloadNotice& notice);

private:
    struct Inbox;

    std::shared_ptr<Inbox> inbox_;
    std::mutex receiverMutex_;  // the receiving thread sets, the worker posts
    QObject* receiver_ = nullptr;  // lives on the thread of the latest start
};

}  // namespace quenda
