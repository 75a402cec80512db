#pragma once

// The engine as the program builds it, for the benchmarks that run it whole:
// the real HTTP client, downloader, converter processes, ffprobe and the
// event loop's timers, over a queue of pages in a store of its own. It works
// in a scratch folder, which is the current folder while the rig lives (the
// engine writes its script there), and keeps the converter registry there,
// away from the user's.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>

#include "download/curl_downloader.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "platform/curl_http_client.h"
#include "platform/file_system.h"
#include "platform/interpreter_processes.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "platform/timers.h"
#include "platform/program_runner.h"
#include "platform/video_probe.h"
#include "postproc/batch_fragments.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"

namespace quenda::bench {

inline const QString kDownloadingRow = QStringLiteral("正在建立下载！");
inline const QString kHeartbeatRow = QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");
inline const QString kFinishedRowEnd = QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！");
inline const QString kEmptyQueueMessage = QStringLiteral("检测到视频地址为空，无法继续进行！");

// The window's part as far as the engine needs one: the save folder, and
// every row, progress line and message handed to the benchmark as it comes.
class BenchView final : public EngineView {
public:
    explicit BenchView(QString folder) : folder_(std::move(folder)) {}
    QString saveFolder() const override { return folder_; }
    void showRunning(bool) override {}
    void showProgress(const QString& line) override
    {
        if (onProgress)
            onProgress(line);
    }
    void addStatusRow(const QString& message) override
    {
        if (onRow)
            onRow(message);
    }
    void tell(const QString& message) override
    {
        if (onMessage)
            onMessage(message);
    }
    void notify(const QString&, const QString&) override {}

    std::function<void(const QString&)> onRow;
    std::function<void(const QString&)> onProgress;
    std::function<void(const QString&)> onMessage;

private:
    QString folder_;
};

// Passes every request to the real client and says when its answer is back,
// just before the engine hears it.
class WatchedHttpClient final : public HttpClient {
public:
    explicit WatchedHttpClient(const CurlHttpLimits& limits) : client_(limits) {}
    void get(const QByteArray& address, Done done) override
    {
        client_.get(address, [this, done = std::move(done)](HttpReply reply) {
            if (onAnswer)
                onAnswer(reply);
            done(std::move(reply));
        });
    }

    std::function<void(const HttpReply&)> onAnswer;

private:
    CurlHttpClient client_;
};

// The script fragments the build puts in bin/, read as the startup reads them.
inline BatchFragments ProgramFragments()
{
    const QString bin = QString::fromUtf8(QUENDA_BUILD_DIR "/bin/");
    return {QString::fromUtf8(ReadWholeFile(bin + QStringLiteral("Cuttop.db"))),
            kTaskkillLine + QString::fromUtf8(ReadWholeFile(bin + QStringLiteral("Cutbottom.db")))};
}

class EngineRig {
public:
    EngineRig(const QString& parseHost, const QStringList& pages, const CurlHttpLimits& limits = {})
        : current_(workspace_.path()),
          view_(workspace_.filePath(QStringLiteral("video"))),
          http_(limits),
          settings_{parseHost}
    {
        const QString storeFile = workspace_.filePath(QStringLiteral("max.edb"));
        loaded_ = workspace_.isValid() && CreateQueueStore(storeFile, &error_) &&
                  AppendQueueRecords(storeFile, pages, &error_) &&
                  queue_.load(storeFile) == VideoQueue::LoadResult::Loaded;
        if (!loaded_ && error_.isEmpty())
            error_ = QStringLiteral("the queue did not load");
    }
    // Nothing of this run may go on behind the next one's back.
    ~EngineRig()
    {
        engine_.close();
        TerminateAll(interpreters_);
        queue_.close();
    }
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    // Empty when the queue is in place, else what went wrong.
    QString error() const { return loaded_ ? QString() : error_; }
    Engine& engine() { return engine_; }
    BenchView& view() { return view_; }
    WatchedHttpClient& http() { return http_; }
    QString saveFolder() const { return view_.saveFolder(); }

private:
    // The scratch folder as the current folder, for the rig's lifetime.
    class CurrentFolder {
    public:
        explicit CurrentFolder(const QString& folder) { QDir::setCurrent(folder); }
        ~CurrentFolder() { QDir::setCurrent(previous_); }

    private:
        QString previous_ = QDir::currentPath();
    };

    // In the order they are needed: the engine last.
    QTemporaryDir workspace_;
    CurrentFolder current_;
    SqliteQueueStore store_;
    VideoQueue queue_{store_};
    bool loaded_ = false;
    QString error_;
    BenchView view_;
    WatchedHttpClient http_;
    std::unique_ptr<Downloader> downloader_ = MakeCurlDownloader();
    LinuxInterpreterProcesses interpreters_{workspace_.filePath(QStringLiteral("interpreters"))};
    std::unique_ptr<VideoProbe> probe_ = MakeFfprobeVideoProbe();
    std::unique_ptr<ProgramRunner> programs_ = MakeProgramRunner();
    std::unique_ptr<Timers> timers_ = MakeEventLoopTimers();
    BatchFragments fragments_ = ProgramFragments();
    EngineSettings settings_;
    Engine engine_{EngineSeams{view_, queue_, http_, *downloader_, interpreters_, *probe_, *programs_, *timers_}, settings_,
                   fragments_};
};

}  // namespace quenda::bench
