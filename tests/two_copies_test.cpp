#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/file_system.h"
#include "platform/site_config.h"
#include "postproc/work_files.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/crop_tools.h"
#include "tests/support/event_pump.h"
#include "tests/support/http_test_server.h"
#include "tests/support/parse_replies.h"

// Two copies of the program at once, with one home and so one save folder,
// each with a workspace and a queue of its own, against loopback hosts: the
// second keeps out of the folder while the first works there, and every clip
// of the first ends as a good file of its own title or as a named skip.
namespace quenda {
namespace {

using testing::HttpTestServer;

struct Clip {
    QString page;
    QString title;
    QSize size;  // each its own, so a file under another's title shows
};

// The parsing service and the clip host. The first clip is held back until
// the test opens the gate, so that the first copy is still at work when the
// second one starts.
class LoopbackHosts {
public:
    explicit LoopbackHosts(const QString& scratch) : scratch_(scratch) {}
    ~LoopbackHosts()
    {
        OpenGate();
        server_.Stop();
    }

    bool Start(const QList<Clip>& clips)
    {
        for (int i = 0; i < clips.size(); ++i) {
            const QString file = scratch_ + QStringLiteral("/source%1.flv").arg(i);
            const QString complaint = testing::MakeTestClip(file, clips[i].size, 1);
            if (!complaint.isEmpty()) {
                ADD_FAILURE() << complaint.toStdString();
                return false;
            }
            const std::string path = "/clip" + std::to_string(i) + ".flv";
            replies_[clips[i].page.toStdString()] = path;
            titles_[path] = clips[i].title;
            bodies_[path] = ReadWholeFile(file);
            server_.Handle(path, [this, path, held = i == 0](const httplib::Request&, httplib::Response& response) {
                if (held) {
                    std::unique_lock lock(mutex_);
                    gate_.wait(lock, [this] { return open_; });
                }
                response.set_content(bodies_.at(path).toStdString(), "video/x-flv");
            });
        }
        server_.Handle("/parse.php", [this](const httplib::Request& request, httplib::Response& response) {
            const auto found = replies_.find(request.get_param_value("kw"));
            if (found == replies_.end()) {
                response.status = 404;
                return;
            }
            const std::string address = "http://" + server_.Host().toStdString() + found->second;
            response.set_content(
                testing::ParseReplyBody(QString::fromStdString(address), titles_.at(found->second)).toStdString(),
                "text/html");
        });
        return server_.Start() > 0;
    }
    void OpenGate()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    QString Host() const { return server_.Host(); }

private:
    QString scratch_;
    std::map<std::string, std::string> replies_;  // page → clip path
    std::map<std::string, QString> titles_;
    std::map<std::string, QByteArray> bodies_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = false;
    HttpTestServer server_;
};

// A workspace with site.ini and a queue of these pages, and the copy of the
// program that runs in it.
class Copy {
public:
    Copy(const QString& workspace, const QProcessEnvironment& environment, const QStringList& pages)
    {
        QDir().mkpath(workspace);
        QString error;
        made_ = WriteWholeFile(workspace + QStringLiteral("/site.ini"),
                               SealSiteConfig(QStringLiteral("演示*DEMO01"), "key")) &&
                CreateQueueStore(workspace + QStringLiteral("/max.edb"), &error) &&
                AppendQueueRecords(workspace + QStringLiteral("/max.edb"), pages, &error);
        process_.setWorkingDirectory(workspace);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~Copy()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    bool made() const { return made_; }
    void Start() { process_.start(QStringLiteral(QUENDA_PROGRAM_COPY), QStringList()); }
    bool AwaitEnd()
    {
        return testing::RunEventsUntil([this] { return process_.state() == QProcess::NotRunning; }, 120000);
    }
    QStringList Rows()
    {
        QStringList rows;
        for (const QString& line : QString::fromUtf8(process_.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("row\t")))
                rows << line.mid(4);
        }
        return rows;
    }
    QString Errors() { return QString::fromUtf8(process_.readAllStandardError()); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    bool made_ = false;
};

TEST(TwoCopiesTest, theSecondKeepsOutOfTheFolderAndNoClipIsMixedOrLost)
{
    QTemporaryDir scratch;
    const QString home = scratch.filePath(QStringLiteral("home"));
    const QString runtime = scratch.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QList<Clip> first = {
        {QStringLiteral("http://www.page.test/a1.html"), QStringLiteral("甲一"), QSize(160, 120)},
        {QStringLiteral("http://www.page.test/a2.html"), QStringLiteral("甲二"), QSize(192, 144)},
        {QStringLiteral("http://www.page.test/a3.html"), QStringLiteral("甲三"), QSize(224, 168)},
    };
    const QList<Clip> second = {
        {QStringLiteral("http://www.page.test/b1.html"), QStringLiteral("乙一"), QSize(176, 132)},
        {QStringLiteral("http://www.page.test/b2.html"), QStringLiteral("乙二"), QSize(208, 156)},
    };
    LoopbackHosts hosts(scratch.path());
    ASSERT_TRUE(hosts.Start(first + second));

    // One home and runtime folder, as one user's two copies have; no
    // desktop bus to show notes on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUENDA_PARSE_HOST"), hosts.Host());
    // The update check finds no vendor: the hosts' threads are the clips'.
    environment.insert(QStringLiteral("QUENDA_SERVER_HOST"),
                       QStringLiteral("127.0.0.1:%1").arg(testing::ClosedLoopbackPort()));
    environment.insert(QStringLiteral("QUENDA_SITE_KEY"), QStringLiteral("key"));
    const auto pagesOf = [](const QList<Clip>& clips) {
        QStringList pages;
        for (const Clip& clip : clips)
            pages << clip.page;
        return pages;
    };
    Copy copyA(scratch.filePath(QStringLiteral("workspace-a")), environment, pagesOf(first));
    Copy copyB(scratch.filePath(QStringLiteral("workspace-b")), environment, pagesOf(second));
    ASSERT_TRUE(copyA.made() && copyB.made());
    const QString folder = home + QStringLiteral("/video");

    copyA.Start();
    // The first copy's clip is on its way: it works in the folder now.
    ASSERT_TRUE(testing::RunEventsUntil(
        [&] { return FileExists(WorkFilePath(folder, kDownloadFile)); }, 60000))
        << copyA.Errors().toStdString();
    copyB.Start();
    ASSERT_TRUE(copyB.AwaitEnd()) << "the second copy did not pause";
    hosts.OpenGate();
    ASSERT_TRUE(copyA.AwaitEnd()) << "the first copy did not finish its queue";

    const QStringList rowsB = copyB.Rows();
    EXPECT_EQ(rowsB, QStringList{QStringLiteral("保存目录“") + folder +
                                 QStringLiteral("”正由另一个正在运行的Quenda使用，已暂停下载！")})
        << "exit " << copyB.process().exitCode() << ": " << copyB.Errors().toStdString();

    const QStringList rowsA = copyA.Rows();
    SCOPED_TRACE(rowsA.join(QLatin1Char('\n')).toStdString());
    QStringList expectedFiles;
    for (const Clip& clip : first) {
        SCOPED_TRACE(clip.title.toStdString());
        const QString file = WorkFilePath(folder, clip.title + QStringLiteral(".flv"));
        if (FileExists(file)) {
            // Its own picture, with the strip cut off the top.
            EXPECT_EQ(testing::ProbeVideoSize(file), QSize(clip.size.width(), clip.size.height() - 50));
            expectedFiles << clip.title + QStringLiteral(".flv");
        } else {
            EXPECT_TRUE(rowsA.filter(QStringLiteral("已跳过的视频：")).filter(clip.page).size() == 1)
                << "neither a file nor a named skip";
        }
    }
    for (const Clip& clip : second)
        EXPECT_FALSE(FileExists(WorkFilePath(folder, clip.title + QStringLiteral(".flv"))));
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.sort();
    expectedFiles.sort();
    EXPECT_EQ(files, expectedFiles) << "no work file, lock file or stray file is left";
    EXPECT_FALSE(FileExists(scratch.filePath(QStringLiteral("workspace-b/manage.bat"))));
}

}  // namespace
}  // namespace quenda
