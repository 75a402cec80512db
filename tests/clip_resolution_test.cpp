/*
 * Tests how the engine turns a queued page address into a clip. ExtractClipInfo reads the clip
 * address and title out of the parse service's reply. ResolveNextItem sends the request, then
 * either starts the fake download or drops the entry and tries the next one. Each test loads a
 * queue into an EngineHarness, usually marks the engine running, scripts the replies, and then
 * inspects the requests sent, the log, the queue and the phase. The retry tests wire the loop
 * timer to LoopTimerTick and pump events, so the waits between asks really elapse.
 */
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

#include "engine/batch_controller.h"
#include "engine/clip_resolution.h"
#include "engine/parse_reply.h"
#include "platform/text_codec.h"
#include "tests/support/e2e_rig.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

namespace quenda {
namespace {

using testing::EngineHarness;

// One reply body and content type, with the address and title ExtractClipInfo must find, and
// whether ResolveNextItem should start a download from them.
struct ReplyRow {
    const char* name;
    QByteArray body;
    QByteArray contentType;
    QString address;  // expected
    QString title;    // expected
    bool starts;      // the download starts; otherwise the entry is dropped
};

// Rows with starts false are the replies the engine refuses: an address holding a bar, an empty
// title, a missing marker or closing quote, or an empty reply. A missing marker or quote empties
// only its own field. The content type decides how the title bytes are decoded, and its charset
// name is matched in either case.
std::vector<ReplyRow> ReplyRows()
{
    // A title as GBK bytes, read correctly only when the content type names that charset.
    const QByteArray gbkTitle = EncodeGbk(QStringLiteral("中文标题"));
    return {
        {"bothPlain", R"(x var clipurl = "http://v.example/a.flv";document.title = "Title";)", "",
         QStringLiteral("http://v.example/a.flv"), QStringLiteral("Title"), true},
        {"barInAddress", R"(var clipurl = "http://a|http://b";document.title = "T";)", "",
         QStringLiteral("http://a|http://b"), QStringLiteral("T"), false},
        {"emptyTitle", R"(var clipurl = "http://v.example/a.flv";document.title = "";)", "",
         QStringLiteral("http://v.example/a.flv"), QString(), false},
        {"missingAddressMarker", R"(var url = "http://v/a.flv";document.title = "T";)", "", QString(),
         QStringLiteral("T"), false},
        {"missingTitleMarker", R"(var clipurl = "http://v/a.flv";)", "",
         QStringLiteral("http://v/a.flv"), QString(), false},
        {"unterminatedTitle", R"(var clipurl = "http://v/a.flv";document.title = "never closed)", "",
         QStringLiteral("http://v/a.flv"), QString(), false},
        {"unterminatedAddress", R"(document.title = "T";var clipurl = "http://v/a.flv)", "", QString(),
         QStringLiteral("T"), false},
        // The closing quote is looked for from the sixth byte of the address,
        // so a shorter address runs on to the next quote.
        {"addressShorterThanFiveBytes", R"(var clipurl = "a.fl";document.title = "T";)", "",
         QStringLiteral(R"(a.fl";document.title = )"), QStringLiteral("T"), true},
        {"failedRequest", "", "", QString(), QString(), false},
        {"gbkTitle", "var clipurl = \"http://v/a.flv\";document.title = \"" + gbkTitle + "\";",
         "text/html; charset=gbk", QStringLiteral("http://v/a.flv"), QStringLiteral("中文标题"), true},
        {"utf8TitleWithUtf8ContentType",
         "var clipurl = \"http://v/a.flv\";document.title = \"" + QStringLiteral("中文标题").toUtf8() + "\";",
         "text/html; Charset=UTF-8", QStringLiteral("http://v/a.flv"), QStringLiteral("中文标题"), true},
        // The byte after the marker is skipped whatever it is.
        {"separatorNotChecked", R"(var clipurl =X"http://v/a.flv";document.title = "T";)", "",
         QStringLiteral("http://v/a.flv"), QStringLiteral("T"), true},
    };
}

class ParseReplyTest : public ::testing::TestWithParam<ReplyRow> {};

// Checks the extraction on its own, then feeds the same reply through ResolveNextItem to see
// whether the entry is started or dropped.
TEST_P(ParseReplyTest, extractsAtTheFixedOffsetsAndDecidesTheEntry)
{
    const ReplyRow& row = GetParam();
    const ClipInfo clip = ExtractClipInfo(row.body, row.contentType);
    EXPECT_EQ(clip.address, row.address);
    EXPECT_EQ(clip.title, row.title);

    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.scriptedHttp.answer = [&row](const QByteArray& address) {
        // Only the first entry gets this reply; the list is then empty.
        return address.contains("page") ? HttpReply{row.body, row.contentType} : HttpReply{};
    };
    ResolveNextItem(h.engine);

    // A started entry stays at the head of the queue while its clip downloads, and its title is
    // kept in state.clipTitle.
    if (row.starts) {
        ASSERT_EQ(h.fakeDownload.starts.size(), 1);
        EXPECT_EQ(h.fakeDownload.starts[0].sourceAddress, row.address);
        EXPECT_EQ(h.engine.state.clipTitle, row.title);
        EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/1")});
        EXPECT_EQ(h.LogMessages(), QStringList{QStringLiteral("正在建立下载！")});
    } else {
        EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
        EXPECT_TRUE(h.QueueAddresses().isEmpty());
        const QString named = row.title.isEmpty() ? QString() : row.title + QLatin1Char(' ');
        EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("该链接不符合规则，已跳过！"),
                                                QStringLiteral("已跳过的视频：") + named +
                                                    QStringLiteral("http://page/1"),
                                                QStringLiteral("暂停！")}));
    }
}

// Each instance is named after its row, so a failure names the reply that caused it.
INSTANTIATE_TEST_SUITE_P(Replies, ParseReplyTest, ::testing::ValuesIn(ReplyRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A page address, and the kw value the parse request must carry for it.
struct KwRow {
    const char* name;
    QString page;       // as the list holds it
    QByteArray kw;      // as it goes out
};

// Only characters that would end or change the kw value are escaped, as % and upper-case hex: &,
// #, +, space and control characters including DEL. Percent signs pass as they stand, so an entry
// the box already encoded goes out unchanged. Non-ASCII text goes out as raw UTF-8 bytes.
TEST(ClipResolutionTest, kwValueEscapesOnlyWhatWouldCutItShort)
{
    const KwRow rows[] = {
        {"plainAddress", QStringLiteral("http://v.example/a/b.html?id=5"), "http://v.example/a/b.html?id=5"},
        // An address the box added is encoded already and goes out unchanged.
        {"boxAdded", QStringLiteral("%61%62%26%20%25"), "%61%62%26%20%25"},
        {"percentSignsAsTheyStand", QStringLiteral("http://v/a%20b%zz"), "http://v/a%20b%zz"},
        {"ampersand", QStringLiteral("http://v/p?a=1&b=2"), "http://v/p?a=1%26b=2"},
        {"hash", QStringLiteral("http://v/p#frag"), "http://v/p%23frag"},
        {"plus", QStringLiteral("http://v/a+b"), "http://v/a%2Bb"},
        {"space", QStringLiteral("http://v/a b"), "http://v/a%20b"},
        {"controlCharacters", QStringLiteral("http://v/a\tb\r\n") + QChar(0x7f),
         "http://v/a%09b%0D%0A%7F"},
        {"nonAsciiGoesOutAsUtf8", QStringLiteral("http://x/中 文"), "http://x/\xE4\xB8\xAD%20\xE6\x96\x87"},
    };
    for (const KwRow& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        h.LoadQueue({row.page});
        h.ChooseSaveFolder();
        h.engine.state.running = true;
        // Only the outgoing request is checked; each row has a one-entry queue, so exactly one
        // request is sent.
        ResolveNextItem(h.engine);
        ASSERT_EQ(h.scriptedHttp.requests.size(), 1);
        EXPECT_EQ(h.scriptedHttp.requests[0],
                  "http://parse.test.invalid/parse.php?kw=" + row.kw + "&passport=1&go=1");
    }
}

TEST(ClipResolutionTest, whileAnItemIsBeingFinishedNoOtherEntryIsTaken)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    // While the current item is in the Finishing phase, ResolveNextItem takes nothing: no request,
    // no download, and the entry stays queued.
    h.engine.state.phase = ItemPhase::Finishing;
    ResolveNextItem(h.engine);
    EXPECT_TRUE(h.scriptedHttp.requests.isEmpty());
    EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
    EXPECT_EQ(h.QueueAddresses().size(), 1);
}

TEST(ClipResolutionTest, whilePausedNothingIsSentOrWritten)
{
    // The harness is not marked running and has no folder, so the call sends, logs, changes and
    // shows nothing.
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    ResolveNextItem(h.engine);
    EXPECT_TRUE(h.scriptedHttp.requests.isEmpty());
    EXPECT_TRUE(h.LogMessages().isEmpty());
    EXPECT_EQ(h.QueueAddresses().size(), 1);
    EXPECT_TRUE(h.messages.shown.isEmpty());
}

// Entries whose answers are empty are dropped one after another within a single ResolveNextItem
// call: three requests, a pair of skip rows for each, then the pause row, the stopped caption and
// the empty-address notice.
TEST(ClipResolutionTest, emptyAnswersDropEveryEntryInOneGoThenPause)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.window.startButton->setText(QStringLiteral("暂   停"));
    ResolveNextItem(h.engine);

    EXPECT_EQ(h.scriptedHttp.requests.size(), 3);
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("已跳过的视频：a"),
                                            QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("已跳过的视频：b"),
                                            QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("已跳过的视频：c"),
                                            QStringLiteral("暂停！")}));
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(h.window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("检测到视频地址为空，无法继续进行！"));
    // The dropped entries stay in the store.
    h.store.goTo(1);
    EXPECT_EQ(h.store.recordCount(), 3);
}

// The skip row shows a stored entry as it stands, space included and led by its title, and shows
// an entry the box added percent-decoded to the address as typed.
TEST(ClipResolutionTest, skipRowNamesTheTitleWhenKnownAndTheAddressAsTyped)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://stored/a b")});
    h.queue.append(QStringLiteral("%68%74%74%70%3A%2F%2F%E4%B8%AD"));  // the box's form of http://中
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.scriptedHttp.answer = [](const QByteArray& address) {
        // The stored entry has a title but a refused clip address.
        return address.contains("stored")
                   ? testing::ParseReply(QStringLiteral("http://a|http://b"), QStringLiteral("有标题"))
                   : HttpReply{};
    };
    ResolveNextItem(h.engine);
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("已跳过的视频：有标题 http://stored/a b"),
                                            QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("已跳过的视频：http://中"),
                                            QStringLiteral("暂停！")}));
}

// No answer at all, or a server error: the entry is asked for again after
// each of the two waits, then the engine pauses with the entry kept.
TEST(ClipResolutionTest, aSilentServiceIsAskedThreeTimesThenTheEnginePausesKeepingTheList)
{
    // No answer and the server errors 500 and 503 are all handled as an outage of the service.
    const struct {
        const char* name;
        HttpReply reply;
    } rows[] = {
        {"noAnswer", HttpReply::NoAnswer()},
        {"status500", HttpReply{{}, {}, 500}},
        {"status503", HttpReply{{}, {}, 503}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        // Waits of 30 and 60 ms keep the retry cycle short; the first unanswered ask arms the loop
        // timer with the first of them.
        h.engine.timings = {30, 60};
        // Ticks of the loop timer drive the retries while PumpUntil runs the event loop.
        QObject::connect(h.window.loopTimer, &QTimer::timeout, h.window.loopTimer,
                         [&h] { LoopTimerTick(h.engine); });
        h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        h.ChooseSaveFolder();
        const HttpReply reply = row.reply;
        h.scriptedHttp.answer = [reply](const QByteArray&) { return reply; };
        ToggleEngine(h.engine);
        EXPECT_EQ(h.engine.state.phase, ItemPhase::AwaitingRetry);
        EXPECT_EQ(h.window.loopTimer->intervalMs(), 30);
        // Allows up to 10 s for the engine to give up and stop running.
        testing::PumpUntil([&h] { return !h.engine.state.running; }, 10000);

        // Three asks, each one for the head entry; no later entry is tried.
        EXPECT_EQ(h.scriptedHttp.requests.size(), 3);
        for (const QByteArray& request : h.scriptedHttp.requests)
            EXPECT_TRUE(request.contains("kw=http://page/1&")) << request.toStdString();
        EXPECT_EQ(h.LogMessages(),
                  (QStringList{QStringLiteral("引擎已启动！"),
                               QStringLiteral("无法连接视频解析服务（parse.test.invalid），已暂停下载！")}));
        // The outage pauses with the whole queue kept, logs the service's host instead of showing
        // a box, and leaves the phase at PausedOnOutage with the timer off.
        EXPECT_EQ(h.QueueAddresses(),
                  (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}));
        EXPECT_EQ(h.window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
        EXPECT_EQ(h.engine.state.phase, ItemPhase::PausedOnOutage);
        EXPECT_FALSE(h.window.loopTimer->isActive());
        EXPECT_TRUE(h.messages.shown.isEmpty());
    }
}

TEST(ClipResolutionTest, anAnswerAfterASilentOneGoesOnAndAFreshStartAsksAnew)
{
    EngineHarness h;
    h.engine.timings = {30, 60};
    QObject::connect(h.window.loopTimer, &QTimer::timeout, h.window.loopTimer,
                     [&h] { LoopTimerTick(h.engine); });
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    // Counts the asks: the first two get no answer, and the third gets a clip.
    std::atomic<int> asked{0};
    h.scriptedHttp.answer = [&asked](const QByteArray&) {
        return ++asked < 3 ? HttpReply::NoAnswer()
                           : testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一"));
    };
    ToggleEngine(h.engine);
    ASSERT_TRUE(testing::PumpUntil([&h] { return !h.fakeDownload.starts.isEmpty(); }, 10000));
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("引擎已启动！"), QStringLiteral("正在建立下载！")}));
    // A good answer resets the unanswered count to zero and moves the phase to Downloading.
    EXPECT_EQ(h.engine.state.unansweredRequests, 0);
    EXPECT_EQ(h.engine.state.phase, ItemPhase::Downloading);
}

// The bad entry is dropped and the good one resolved in the same ResolveNextItem call, with no
// loop timer tick in between; the queue then holds only the entry being downloaded.
TEST(ClipResolutionTest, goodEntryAfterBadOnesStartsWithoutATimerInBetween)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("bad"), QStringLiteral("good")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.scriptedHttp.answer = [](const QByteArray& address) {
        return address.contains("kw=good")
                   ? testing::ParseReply(QStringLiteral("http://v/g.flv"), QStringLiteral("好"))
                   : HttpReply{};
    };
    ResolveNextItem(h.engine);
    ASSERT_EQ(h.fakeDownload.starts.size(), 1);
    EXPECT_EQ(h.engine.state.clipAddress, QStringLiteral("http://v/g.flv"));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("good")});
}

}  // namespace
}  // namespace quenda
