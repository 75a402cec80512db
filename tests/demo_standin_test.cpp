// The demo's stand-in over the clips scripts/make-demo-clips.sh makes: every
// kind of clip the demo queue holds must come out of it whole, as a client
// that plays it would see it (ffmpeg and ffprobe over loopback).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/hls_reading.h"
#include "tests/support/qt_printers.h"
#include "tests/support/standin_process.h"

namespace quenda {
namespace {

using namespace testing;

// 300000 ms per tool run; the clip script and the frame-counting probes share it.
constexpr int kToolMs = 5 * 60 * 1000;
// Root of the source tree, fixed at build time; the clip script is found under it.
const QString kSourceDir = QString::fromUtf8(QUENDA_SOURCE_DIR);

// Standard output of a tool that must succeed, "" otherwise (with a failure).
QString RunTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    // Input comes from the null device, so a tool that reads stdin sees end of file at once
    // instead of waiting.
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(program, arguments);
    // On a timeout, a crash or a nonzero exit, the test gets a non-fatal failure carrying the
    // tool's stderr, and the caller gets an empty string, so any later comparison fails too
    // instead of the test stopping here.
    if (!tool.waitForFinished(kToolMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                      << ": " << tool.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// What ffprobe finds in the first video stream, every frame decoded:
// "codec,width,height,frames".
QString Probe(const QString& input)
{
    // A playlist's stream is shown once more under its program.
    return RunTool(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                    QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                    QStringLiteral("-show_entries"),
                    QStringLiteral("stream=codec_name,width,height,nb_read_frames"),
                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), input})
        .section(u'\n', 0, 0)
        .trimmed();
}

QByteArray ReadFile(const QString& path)
{
    // An unreadable file comes back empty, the same as an empty one; the expiring test's non-empty
    // check is what catches a missing file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The demo clips, made once for every test: that takes ffmpeg a few seconds.
QString Clips()
{
    // Function-local statics: the folder and the script run are made once per test program, on the
    // first call. The folder lasts until exit, so every test reads the same clips.
    static QTemporaryDir folder;
    static const QString clips = [] {
        const QString made = folder.filePath(QStringLiteral("clips"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QUENDA_STANDIN hands the script the StandInProgram path.
        environment.insert(QStringLiteral("QUENDA_STANDIN"), StandInProgram());
        RunTool(QStringLiteral("bash"),
                {kSourceDir + QStringLiteral("/scripts/make-demo-clips.sh"), made}, environment);
        // The path is returned even if the script failed; that failure is recorded only in the
        // test that made the first call.
        return made;
    }();
    return clips;
}

class DemoStandInTest : public ::testing::Test {
protected:
    static QString clips() { return Clips(); }
    // Scratch files go in work_, a fresh temporary folder for each test.
    QString scratch(const QString& name) const { return work_.filePath(name); }

    QTemporaryDir work_;
};

TEST_F(DemoStandInTest, EveryListedClipIsMadeAndEveryQueuedPageIsKnown)
{
    // Both lists come from StandInProgram itself, one entry per line: --list-clips for clip files
    // and --list-pages for pages.
    const QStringList clipLines =
        RunTool(StandInProgram(), {QStringLiteral("--list-clips")}).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(clipLines.isEmpty());
    for (const QString& line : clipLines) {
        SCOPED_TRACE(line.toStdString());
        const QStringList fields = line.split(u'\t');
        // Four tab-separated fields per line; the first is a file name that must exist in the
        // clips folder.
        ASSERT_EQ(fields.size(), 4);
        EXPECT_TRUE(QFileInfo::exists(QDir(clips()).filePath(fields[0])));
    }

    // A port above zero is taken as the sign that StandIn started over the clips folder.
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    const QStringList pages =
        RunTool(StandInProgram(), {QStringLiteral("--list-pages")}).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& page : pages) {
        SCOPED_TRACE(page.toStdString());
        EXPECT_TRUE(page.startsWith(QStringLiteral("http://demo.example/")));
        // Every page but the one without a clip resolves to a titled clip.
        const StandIn::Reply reply = standIn.parse(page.toStdString());
        EXPECT_EQ(reply.clipAddress.has_value(), !page.contains(QStringLiteral("no-clip")));
    }
}

// Instance name, page to resolve, and the title it must carry.
struct PlainClipRow {
    const char* name;
    const char* page;
    const char* title;
};

class DemoPlainClipTest : public DemoStandInTest,
                          public ::testing::WithParamInterface<PlainClipRow> {};

TEST_P(DemoPlainClipTest, ResolvesToAWholeClipUnderItsSite)
{
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    const StandIn::Reply reply = standIn.parse(GetParam().page);
    ASSERT_TRUE(reply.clipAddress);
    EXPECT_EQ(reply.title, QString::fromUtf8(GetParam().title));
    // flv1 at 640x360 with 125 frames, every frame decoded by Probe.
    EXPECT_EQ(Probe(QString::fromStdString(*reply.clipAddress)),
              QStringLiteral("flv1,640,360,125"));
    // A resume from the middle gets the rest.
    const httplib::Result rest = standIn.client().Get(standIn.pathOf(*reply.clipAddress),
                                                      httplib::Headers{{"Range", "bytes=1000-"}});
    ASSERT_TRUE(rest);
    // 206, with a body equal to the file from offset 1000 to its end; the file is found by the
    // last segment of the clip's address.
    EXPECT_EQ(rest->status, 206);
    const QByteArray whole = ReadFile(QDir(clips()).filePath(
        QString::fromStdString(*reply.clipAddress).section(u'/', -1)));
    EXPECT_EQ(QByteArray::fromStdString(rest->body), whole.mid(1000));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DemoPlainClipTest,
    ::testing::Values(
        PlainClipRow{"news", "http://demo.example/brtn-news-1.html", "演示一 新闻片段 裁顶80像素"},
        PlainClipRow{"travel", "http://demo.example/v1-travel-2.html", "演示二 旅行片段 裁顶100像素"},
        PlainClipRow{"review", "http://demo.example/zol-review-4.html", "演示四 评测片段 裁顶80像素"},
        PlainClipRow{"plain", "http://demo.example/plain-clip-6.html", "演示六 普通片段 裁顶50像素"}),
    [](const ::testing::TestParamInfo<PlainClipRow>& info) { return std::string(info.param.name); });

TEST_F(DemoStandInTest, DeadLinkAnswers404AndThePageWithoutClipNamesNone)
{
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    // The dead link still resolves to an address; only fetching it answers 404.
    const StandIn::Reply dead = standIn.parse("http://demo.example/dead-link-3.html");
    ASSERT_TRUE(dead.clipAddress);
    const httplib::Result answer = standIn.client().Get(standIn.pathOf(*dead.clipAddress));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_FALSE(standIn.parse("http://demo.example/no-clip-5.html").clipAddress);
}

TEST_F(DemoStandInTest, ThreePartsJoinIntoOneClip)
{
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    const StandIn::Reply reply = standIn.parse("http://demo.example/v1-parts-7.html");
    ASSERT_TRUE(reply.clipAddress);
    // Every part under the site, so that the joined address picks its strip.
    const QStringList parts = QString::fromStdString(*reply.clipAddress).split(u'|');
    // Exactly three parts, so joining them must triple the 50 frames each one holds.
    ASSERT_EQ(parts.size(), 3);
    QByteArray list;
    for (int i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i].toStdString());
        EXPECT_TRUE(parts[i].contains(QStringLiteral("/www.v1.cn/")));
        const httplib::Result answer = standIn.client().Get(standIn.pathOf(parts[i].toStdString()));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        const QString file = scratch(QStringLiteral("part-%1.flv").arg(i + 1));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Saved to disk because the concat demuxer below reads files.
        out.write(answer->body.data(), qint64(answer->body.size()));
        out.close();
        // The concat demuxer joins only parts of the same codec and size.
        EXPECT_EQ(Probe(file), QStringLiteral("flv1,640,360,50"));
        // One concat line per part, with the path in single quotes.
        list += "file '" + file.toUtf8() + "'\n";
    }
    QFile listFile(scratch(QStringLiteral("parts.txt")));
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(list);
    listFile.close();
    const QString joined = scratch(QStringLiteral("joined.flv"));
    // -safe 0 lets the list use absolute paths, and -c copy joins the parts without re-encoding.
    RunTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
             QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
             QStringLiteral("-i"), listFile.fileName(), QStringLiteral("-c"), QStringLiteral("copy"),
             joined});
    // 150 frames: 3 × 50, at the same codec and size as each part.
    EXPECT_EQ(Probe(joined), QStringLiteral("flv1,640,360,150"));
}

TEST_F(DemoStandInTest, PlaylistOffersTwoEncryptedVariantsTheRicherOneFullSize)
{
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    const StandIn::Reply reply = standIn.parse("http://demo.example/brtn-stream-8.html");
    ASSERT_TRUE(reply.clipAddress);
    EXPECT_TRUE(reply.clipAddress->find("/news.brtn.cn/") != std::string::npos);
    // Only the content tells that it is a playlist.
    EXPECT_EQ(reply.clipAddress->find(".m3u8"), std::string::npos);
    const std::string masterPath = standIn.pathOf(*reply.clipAddress);
    const httplib::Result master = standIn.client().Get(masterPath);
    ASSERT_TRUE(master);
    ASSERT_EQ(master->status, 200);
    // rfind from position 0 can match only at the start, so this checks that the body begins with
    // #EXTM3U.
    EXPECT_EQ(master->body.rfind("#EXTM3U", 0), 0u);

    std::vector<Variant> variants = Variants(master->body, masterPath);
    ASSERT_EQ(variants.size(), 2u);
    // Sorted by bandwidth, highest first, so variants[0] pairs with the 640x360 expectation and
    // variants[1] with 320x180.
    std::sort(variants.begin(), variants.end(),
              [](const Variant& a, const Variant& b) { return a.bandwidth > b.bandwidth; });
    ASSERT_GT(variants[0].bandwidth, variants[1].bandwidth);
    const char* const expected[] = {"h264,640,360,150", "h264,320,180,150"};
    bool ivNamed = false;
    bool ivFromSequence = false;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(variants[i].path);
        // Each variant is fetched over loopback at StandIn's port, so Probe reads it as a URL.
        const std::string address =
            "http://127.0.0.1:" + std::to_string(standIn.port()) + variants[i].path;
        // ffmpeg's own HLS reader fetches the key and decrypts every segment.
        EXPECT_EQ(Probe(QString::fromStdString(address)), QString::fromUtf8(expected[i]));

        const httplib::Result media = standIn.client().Get(variants[i].path);
        ASSERT_TRUE(media);
        const MediaPlaylist playlist = ParseMedia(media->body);
        ASSERT_FALSE(playlist.keyUri.empty()) << media->body;
        ASSERT_EQ(playlist.segments.size(), 3u);
        ivNamed |= playlist.iv.has_value();
        // Only a variant that names no IV and starts its sequence above 0 counts toward the
        // sequence route.
        ivFromSequence |= !playlist.iv && playlist.firstSequence > 0;

        const std::string directory = DirectoryOf(variants[i].path);
        // The key URI and the segment names are relative and are resolved against the variant
        // playlist's folder.
        const httplib::Result key = standIn.client().Get(directory + playlist.keyUri);
        ASSERT_TRUE(key);
        ASSERT_EQ(key->status, 200);
        for (std::size_t n = 0; n < playlist.segments.size(); ++n) {
            SCOPED_TRACE(playlist.segments[n]);
            const httplib::Result segment = standIn.client().Get(directory + playlist.segments[n]);
            ASSERT_TRUE(segment);
            ASSERT_EQ(segment->status, 200);
            // Without a named IV, segment n uses sequence firstSequence + n: with firstSequence 5,
            // the third segment (n = 2) uses 7.
            const QByteArray iv =
                playlist.iv ? *playlist.iv : SequenceIv(playlist.firstSequence + (long long)n);
            // The raw body must fail StartsWithWholeTable, and its start, decrypted with the
            // fetched key body, must pass it.
            EXPECT_FALSE(StartsWithWholeTable(QByteArray::fromStdString(segment->body)))
                << "travels unencrypted";
            EXPECT_TRUE(StartsWithWholeTable(DecryptStart(segment->body, key->body, iv)));
        }
    }
    // Both ways to the IV: named in the tag, and the media sequence number
    // where the tag names none (a sequence that does not start at 0).
    EXPECT_TRUE(ivNamed);
    EXPECT_TRUE(ivFromSequence);
}

TEST_F(DemoStandInTest, ExpiringAddressServesEachTokenOnce)
{
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    const std::string page = "http://demo.example/zol-expiring-9.html";
    const StandIn::Reply first = standIn.parse(page);
    const StandIn::Reply second = standIn.parse(page);
    ASSERT_TRUE(first.clipAddress && second.clipAddress);
    EXPECT_NE(*first.clipAddress, *second.clipAddress);
    EXPECT_TRUE(first.clipAddress->find("/v.zol.com.cn/") != std::string::npos);

    // The clip file under its page's name: the bytes the second address must match.
    const QByteArray whole = ReadFile(QDir(clips()).filePath(QStringLiteral("zol-expiring-9.flv")));
    ASSERT_FALSE(whole.isEmpty());
    // The download component fetches a body up to 1 MiB in one request: a
    // larger one would ask again with the same token and be refused.
    EXPECT_LE(whole.size(), 1024 * 1024);

    // The first address of the stand-in's life breaks off halfway.
    const httplib::Result broken = standIn.client().Get(standIn.pathOf(*first.clipAddress));
    // The first address may fail outright or deliver fewer bytes than the file; either counts as
    // broken.
    EXPECT_TRUE(!broken || broken->body.size() < std::size_t(whole.size()));

    const httplib::Result served = standIn.client().Get(standIn.pathOf(*second.clipAddress));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // The second address, used once, gives the whole file with status 200.
    EXPECT_EQ(QByteArray::fromStdString(served->body), whole);

    struct Refused {
        const char* why;
        std::string path;
        httplib::Headers headers;
    };
    const std::string clip = "/v.zol.com.cn/zol-expiring-9.flv";
    // Every row must get 403. The rows cover reuse of either address handed out, a resume of the
    // broken one, a token never issued, and no token at all.
    const std::vector<Refused> refused = {
        {"the broken address again", standIn.pathOf(*first.clipAddress), {}},
        {"a resume of the broken one", standIn.pathOf(*first.clipAddress), {{"Range", "bytes=1000-"}}},
        {"the served address again", standIn.pathOf(*second.clipAddress), {}},
        {"a token never handed out", clip + "?token=3", {}},
        {"no token", clip, {}},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.why);
        // Each row sends its own headers; only the resume row carries a Range.
        const httplib::Result answer = standIn.client().Get(row.path, row.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 403);
    }
}

TEST_F(DemoStandInTest, NothingOutsideAClipIsServed)
{
    StandIn standIn(clips());
    ASSERT_GT(standIn.port(), 0);
    struct Row {
        const char* why;
        const char* path;
    };
    // Paths outside any clip's own files: folders climbed out of with .., a clip under a site that
    // is not its own, a missing part, bare folders, and a path below a file.
    const Row rows[] = {
        {"up out of a playlist folder", "/news.brtn.cn/brtn-stream-8/hi/../../brtn-news-1.flv"},
        {"up out of a parts folder", "/www.v1.cn/v1-parts-7/../v1-travel-2.flv"},
        {"a clip under another site", "/www.v1.cn/brtn-news-1.flv"},
        {"the dead link's file", "/gone.demo.example/dead-link-3.flv"},
        {"a part that is not there", "/www.v1.cn/v1-parts-7/part-4.flv"},
        {"a clip folder itself", "/www.v1.cn/v1-parts-7"},
        {"a variant folder", "/news.brtn.cn/brtn-stream-8/hi"},
        {"below a plain clip", "/news.brtn.cn/brtn-news-1.flv/x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const httplib::Result answer = standIn.client().Get(row.path);
        ASSERT_TRUE(answer);
        // 404 for every row, the same answer the dead link gets.
        EXPECT_EQ(answer->status, 404);
    }
}

}  // namespace
}  // namespace quenda
