#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "download/curl_downloader.h"
#include "platform/curl_http_client.h"
#include "download/downloader.h"
#include "platform/linux/linux_interpreter_processes.h"
#include "tests/support/e2e_clip_server.h"
#include "tests/support/engine_harness.h"

// End-to-end runs of the engine: the real HTTP client, download component,
// interpreter runner and ffmpeg, against a loopback server of the test's.
namespace quenda::testing {

// Passes everything through to the real component and records what reaches
// the engine's handler.
class ObservedDownloadTask final : public DownloadTask {
public:
    struct Notice {
        QString source;  // the address of the transfer that sent it
        int code;
        qint64 value2;
    };

    explicit ObservedDownloadTask(DownloadTask& inner) : inner_(inner) {}

    void start(const DownloadParams& params) override;
    qint64 speed() const override { return inner_.speed(); }
    qint64 received() const override { return inner_.received(); }
    QByteArray stop(int mode) override { return inner_.stop(mode); }
    void destroy() override { inner_.destroy(); }

    QList<int> Codes() const;
    int Count(int code) const;

    QList<Notice> notices;

private:
    DownloadTask& inner_;
};

// The three values of a progress line of 下载标签.
struct ProgressLine {
    qint64 speedKb = 0;
    qint64 amountKb = 0;
    double percent = 0;
};
std::optional<ProgressLine> ReadProgressLine(const QString& label);

inline const QString kWaitRow =
    QStringLiteral("正在优化视频结构和解析修改FLV头文件并去除图标！");
inline const QString kDoneSuffix = QStringLiteral(" 视频文件修改合成完毕！开始下一阶段！");
inline const QString kQueueEmptyMessage =
    QStringLiteral("检测到视频地址为空，无法继续进行！");

// A run of wait rows counts as one: how many passes a conversion takes is the
// machine's business.
QStringList CollapseWaitRows(const QStringList& rows);

// Runs the window's events until `done` holds; false when the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
void PumpFor(int ms);

class E2eRig {
public:
    // Works in `workspace` when one is given (see EngineHarness::Options).
    explicit E2eRig(const QString& workspace = QString());
    // Ends any converter a failed test may have left running.
    ~E2eRig();
    E2eRig(const E2eRig&) = delete;
    E2eRig& operator=(const E2eRig&) = delete;

    // The timers drive the engine the way the application wires them.
    void WireLoopTimer();
    void WireProgressTimer();
    // Loads the script fragments from bin/ of the program folder, as startup does.
    void UseFragmentsOf(const QString& programFolder);
    // Clicks start, then lets the engine run until it pauses on the empty queue.
    bool RunQueue(int timeoutMs);
    // A one-second test picture of this size as flv bytes.
    QByteArray MakeClip(QSize size);

    // Sorted by code point.
    QStringList SaveFolderFiles() const;
    QString InSaveFolder(const QString& name) const
    {
        return saveFolder + QLatin1Char('/') + name;
    }
    // Field 3 of the store record, read through a connection of its own; -1
    // when it cannot be read.
    int StoreMark(int record) const;
    bool QueueRanDry() const;

    E2eClipServer server;
    CurlHttpClient http;
    CurlDownloadTask curlTask;
    ObservedDownloadTask download{curlTask};
    QTemporaryDir scratch;
    LinuxInterpreterProcesses interpreters{scratch.filePath(QStringLiteral("interpreters"))};
    EngineHarness h;
    QString saveFolder;
};

}  // namespace quenda::testing
