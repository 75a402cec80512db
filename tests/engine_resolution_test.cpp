/*
 * Drives the engine through an EngineHarness that has a fake HTTP service, a fake downloader and
 * hand-advanced timers, then checks the rows shown, the queue left behind, the requests sent and
 * the downloads started. One table of reply bodies is run twice in each case: first straight
 * through ExtractClipInfo, then end to end, where an accepted reply starts one download and keeps
 * the entry, and a refused one drops it with a skip row, a batch summary and a pause. The other
 * tests pin down the kw escaping, the immediate move past dropped entries, the 5 s then 30 s retry
 * schedule for silence, and what a pause or start does while a request is out.
 */
#include <gtest/gtest.h>

#include "engine/parse_reply.h"
#include "platform/text_codec.h"
#include "queue/percent_encoding.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

// The request to the parsing service for the entry at the head, and what
// each kind of answer (or silence) makes of the entry.
namespace quenda {
namespace {

using namespace quenda::testing;


// One case of the service's reply: the body and content type as sent, the address and title
// ExtractClipInfo must find, and whether the engine takes the entry. name also becomes the gtest
// case name, so it has to be unique and usable as an identifier.
struct ReplyRow {
    const char* name;
    QByteArray body;
    QByteArray contentType;
    QString address;  // expected
    QString title;    // expected
    bool starts;      // the download starts; otherwise the entry is dropped
};

std::vector<ReplyRow> ReplyRows()
{
    // The GBK bytes are built at run time, so the gbkTitle row carries real GBK text and shows
    // that a gbk charset in the content type selects that decoding. The UTF-8 row further down
    // shows that the charset name is matched regardless of case.
    const QByteArray gbkTitle = EncodeGbk(QStringLiteral("中文标题"));
    // In this table a row starts only when both an address and a title come out and the address
    // passes the clip-kind check. emptyTitle shows that a good address alone is refused, and
    // addressShorterThanFiveBytes shows that whatever text the offsets yield is taken as the
    // address.
    return {
        {"bothPlain", R"(x var clipurl = "http://v.example/a.flv";document.title = "Title";)", "",
         QStringLiteral("http://v.example/a.flv"), QStringLiteral("Title"), true},
        // Parts joined by "|" must each be a web address (engine_clip_kinds_test has the good ones).
        {"barBeforeANonWebPiece", R"(var clipurl = "http://a|b";document.title = "T";)", "",
         QStringLiteral("http://a|b"), QStringLiteral("T"), false},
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
        {"emptyBody", "", "", QString(), QString(), false},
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

// A value-parameterised fixture: each ReplyRow runs as its own case under the Replies prefix.
class ParseReplyTest : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(ParseReplyTest, extractsAtTheFixedOffsetsAndDecidesTheEntry)
{
    const ReplyRow& row = GetParam();
    // Checking the parse on its own first separates a wrong extraction from a wrong decision by
    // the engine.
    const ClipInfo clip = ExtractClipInfo(row.body, row.contentType);
    EXPECT_EQ(clip.address, row.address);
    EXPECT_EQ(clip.title, row.title);

    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    // Every request gets this row's reply, whatever kw it carries. The reference capture stays
    // valid because the row from GetParam lives for the whole test.
    h.fakeHttp.answer = [&row](const QByteArray&) { return HttpReply{row.body, row.contentType}; };
    h.Click();
    // settle runs what is already due without moving the clock, so the click's whole outcome is in
    // place before the checks.
    h.manualTimers.settle();

    // An accepted entry stays at the head of the queue while its download runs, and the rows stop
    // at the downloading row.
    if (row.starts) {
        ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
        EXPECT_EQ(h.fakeDownloader.starts[0].sourceAddress, row.address);
        EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/1")});
        EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow}));
    } else {
        EXPECT_TRUE(h.fakeDownloader.starts.isEmpty());
        EXPECT_TRUE(h.QueueAddresses().isEmpty());
        const QString named = row.title.isEmpty() ? QString() : row.title + QLatin1Char(' ');
        // The refused row, the skip row, the batch summary and the paused row come in this order,
        // and nothing follows the pause.
        EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kRefusedRow,
                                         QStringLiteral("已跳过的视频：") + named + QStringLiteral("http://page/1"),
                                         h.BatchSummary(0, 1), kPausedRow}));
    }
}

// Each instance is named after row.name, so a failure reports a name such as
// Replies/ParseReplyTest.extractsAtTheFixedOffsetsAndDecidesTheEntry/gbkTitle.
INSTANTIATE_TEST_SUITE_P(Replies, ParseReplyTest, ::testing::ValuesIn(ReplyRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only characters that would end or split the kw value are percent-encoded: &, #, +, space,
// control characters and DEL. Percent signs go out as they stand, even %zz. Non-ASCII text goes
// out as raw UTF-8 bytes, so 中 becomes the three bytes E4 B8 AD.
TEST(EngineResolutionTest, kwValueEscapesOnlyWhatWouldCutItShort)
{
    const struct {
        const char* name;
        QString page;  // as the list holds it
        QByteArray kw;  // as it goes out
    } rows[] = {
        {"plainAddress", QStringLiteral("http://v.example/a/b.html?id=5"), "http://v.example/a/b.html?id=5"},
        // An address the box added is encoded already and goes out unchanged.
        {"boxAdded", QStringLiteral("%61%62%26%20%25"), "%61%62%26%20%25"},
        {"percentSignsAsTheyStand", QStringLiteral("http://v/a%20b%zz"), "http://v/a%20b%zz"},
        {"ampersand", QStringLiteral("http://v/p?a=1&b=2"), "http://v/p?a=1%26b=2"},
        {"hash", QStringLiteral("http://v/p#frag"), "http://v/p%23frag"},
        {"plus", QStringLiteral("http://v/a+b"), "http://v/a%2Bb"},
        {"space", QStringLiteral("http://v/a b"), "http://v/a%20b"},
        {"controlCharacters", QStringLiteral("http://v/a\tb\r\n") + QChar(0x7f), "http://v/a%09b%0D%0A%7F"},
        {"nonAsciiGoesOutAsUtf8", QStringLiteral("http://x/中 文"), "http://x/\xE4\xB8\xAD%20\xE6\x96\x87"},
    };
    // Each row gets a fresh harness, so its request is the first and only one. No answer is set,
    // because only the outgoing address is checked.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        h.LoadQueue({row.page});
        h.ChooseSaveFolder();
        h.Click();
        ASSERT_EQ(h.fakeHttp.requests.size(), 1);
        // The passport=1&go=1 that follows kw is why an unescaped & in the page address would cut
        // the value short.
        EXPECT_EQ(h.fakeHttp.requests[0], "http://parse.test.invalid/parse.php?kw=" + row.kw + "&passport=1&go=1");
    }
}

TEST(EngineResolutionTest, emptyAnswersDropEveryEntryOneAfterAnotherThenPause)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    h.ChooseSaveFolder();
    h.Click();
    h.manualTimers.settle();

    // Three empty answers mean three requests, all sent inside the one settle.
    EXPECT_EQ(h.fakeHttp.requests.size(), 3);
    EXPECT_EQ(h.manualTimers.nowMs(), 0) << "no wait between a dropped entry and the next";
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kRefusedRow, QStringLiteral("已跳过的视频：a"), kRefusedRow,
                                     QStringLiteral("已跳过的视频：b"), kRefusedRow,
                                     QStringLiteral("已跳过的视频：c"), h.BatchSummary(0, 3), kPausedRow}));
    // The engine and the view both show stopped, and the empty-queue message is told once, not
    // once per entry.
    EXPECT_FALSE(h.engine.running());
    EXPECT_FALSE(h.view.running);
    EXPECT_EQ(h.view.told, QStringList{QStringLiteral("检测到视频地址为空，无法继续进行！")});
    EXPECT_EQ(h.Marks(), (std::vector<int>{0, 0, 0})) << "the dropped entries stay in the store";
}

TEST(EngineResolutionTest, skipRowNamesTheTitleWhenKnownAndTheAddressAsTyped)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://stored/a b")});
    // The typed entry is stored percent-encoded, yet its skip row shows it as typed, with 中
    // decoded back. The stored entry's skip row keeps its space as loaded.
    h.queue.appendTyped(PercentEncodeUtf8(QStringLiteral("http://中")));
    h.ChooseSaveFolder();
    h.fakeHttp.answer = [](const QByteArray& address) {
        // The stored entry has a title but a refused clip address.
        return address.contains("stored")
                   ? testing::ParseReply(QStringLiteral("http://a|ftp://b"), QStringLiteral("有标题"))
                   : HttpReply{};
    };
    // The first entry is refused with its title known and the second gets an empty reply. Both are
    // dropped, so the summary counts two.
    h.Click();
    h.manualTimers.settle();
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kRefusedRow, QStringLiteral("已跳过的视频：有标题 http://stored/a b"),
                                     kRefusedRow, QStringLiteral("已跳过的视频：http://中"), h.BatchSummary(0, 2),
                                     kPausedRow}));
}

TEST(EngineResolutionTest, aGoodEntryAfterBadOnesStartsWithoutAWaitInBetween)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("bad"), QStringLiteral("good")});
    h.ChooseSaveFolder();
    h.fakeHttp.answer = [](const QByteArray& address) {
        // Matching on kw=good picks out the second entry's request, because the fake service sees
        // the whole request address.
        return address.contains("kw=good") ? testing::ParseReply(QStringLiteral("http://v/g.flv"), QStringLiteral("好"))
                                           : HttpReply{};
    };
    h.Click();
    h.manualTimers.settle();
    ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_EQ(h.fakeDownloader.starts[0].sourceAddress, QStringLiteral("http://v/g.flv"));
    // bad is gone and good stays at the head while its download runs, and the clock never moved
    // between the two entries.
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("good")});
    EXPECT_EQ(h.manualTimers.nowMs(), 0);
}

// No answer at all, or a server error: the entry is asked for again after
// each of the two waits, then the engine pauses with the entry kept.
TEST(EngineResolutionTest, aSilentServiceIsAskedThreeTimesThenTheEnginePausesKeepingTheList)
{
    const struct {
        const char* name;
        // No answer and 5xx statuses are both treated as silence and retried. An empty reply body,
        // by contrast, drops the entry at once.
        HttpReply reply;
    } rows[] = {
        {"noAnswer", HttpReply::NoAnswer()},
        {"status500", HttpReply{{}, {}, 500}},
        {"status503", HttpReply{{}, {}, 503}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineHarness h;
        h.LoadQueue({QStringLiteral("http://page/1"), QStringLiteral("http://page/2")});
        h.ChooseSaveFolder();
        const HttpReply reply = row.reply;
        h.fakeHttp.answer = [reply](const QByteArray&) { return reply; };
        h.Click();
        h.manualTimers.settle();
        EXPECT_EQ(h.fakeHttp.requests.size(), 1);
        EXPECT_EQ(h.manualTimers.nextDueInMs(), 5000);
        // The schedule traced: request 1 at 0 ms, request 2 at 5000 ms, request 3 at 35000 ms.
        // Advancing 4999 ms shows the first wait is not cut short.
        h.manualTimers.advance(4999);
        EXPECT_EQ(h.fakeHttp.requests.size(), 1);
        h.manualTimers.advance(1);
        EXPECT_EQ(h.fakeHttp.requests.size(), 2);
        EXPECT_EQ(h.manualTimers.nextDueInMs(), 30000);
        h.manualTimers.advance(30000);

        EXPECT_EQ(h.fakeHttp.requests.size(), 3);
        // Every attempt asks for the head entry; the second entry is never tried.
        for (const QByteArray& request : h.fakeHttp.requests)
            EXPECT_TRUE(request.contains("kw=http://page/1&")) << request.toStdString();
        // After the third silence only the connection row, naming the service host, is added: no
        // skip row, summary or paused row, and no message box.
        EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, QStringLiteral("无法连接视频解析服务（parse.test.invalid），已暂停下载！")}));
        EXPECT_EQ(h.QueueAddresses(), (QStringList{QStringLiteral("http://page/1"), QStringLiteral("http://page/2")}));
        EXPECT_FALSE(h.view.running);
        EXPECT_EQ(h.manualTimers.armedCount(), 0) << "nothing more is due";
        EXPECT_TRUE(h.view.told.isEmpty());
    }
}

TEST(EngineResolutionTest, anAnswerAfterASilentOneGoesOnAndAFreshStartAsksAnew)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    int asked = 0;
    // asked counts the requests. Only the second one gets a clip, so the first waits 5 s and the
    // second starts the download.
    h.fakeHttp.answer = [&asked](const QByteArray&) {
        return ++asked == 2 ? testing::ParseReply(QStringLiteral("http://clips/1.flv"), QStringLiteral("一"))
                            : HttpReply::NoAnswer();
    };
    h.Click();
    // 5000 ms is exactly the first retry wait, so the second request, the one that succeeds,
    // happens here.
    h.manualTimers.advance(5000);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kDownloadingRow}));

    // The transfer breaks off; the service is silent again twice while the
    // engine waits to retry, and a start in between asks at once, afresh.
    h.fakeDownloader.breakOff();
    h.manualTimers.advance(5000);  // retry: silent (3rd request)
    // The silent third request is treated as a first silence, so the wait is 5 s again rather than
    // the 30 s that follows a second one.
    EXPECT_EQ(h.manualTimers.nextDueInMs(), 5000) << "asked again in 5 s";
    h.Click();  // pause
    h.Click();  // start: asks now
    // The start asks straight away instead of waiting out the pending 5 s, which makes the fourth
    // request with the clock unmoved.
    EXPECT_EQ(h.fakeHttp.requests.size(), 4);
}

TEST(EngineResolutionTest, aPauseWhileTheRequestIsOutHoldsTheEntryAndAStartTakesNoSecondRequest)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    // Each reply arrives 800 ms after its request, which leaves time to click while the request is
    // out.
    h.fakeHttp.delayMs = 800;
    h.fakeHttp.answer = [](const QByteArray&) {
        return testing::ParseReply(QStringLiteral("http://clips/2.flv"), QStringLiteral("第二"));
    };
    // Pause during the first request: nothing starts when it comes back.
    h.Click();
    h.manualTimers.advance(200);
    h.Click();
    // The reply lands at 800 ms, after the pause at 200 ms, and starts nothing.
    h.manualTimers.advance(1000);
    EXPECT_TRUE(h.fakeDownloader.starts.isEmpty());
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kPausedRow}));
    EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/1")});
    EXPECT_EQ(h.manualTimers.armedCount(), 0) << "nothing is due while paused";

    // Start again, then pause and start during the request: one request, one download.
    h.Click();
    h.manualTimers.advance(200);
    h.Click();
    // A pause and a start inside one outstanding request send no second request, and the reply
    // that then arrives starts the download.
    h.Click();
    h.manualTimers.advance(1000);
    EXPECT_EQ(h.fakeHttp.requests.size(), 2);
    ASSERT_EQ(h.fakeDownloader.starts.size(), 1);
    EXPECT_EQ(h.Rows(), (QStringList{kStartedRow, kPausedRow, kStartedRow, kPausedRow, kStartedRow, kDownloadingRow}));
    EXPECT_TRUE(h.engine.running());
}

}  // namespace
}  // namespace quenda
