#include <QPushButton>

#include <gtest/gtest.h>

#include "engine/clip_resolution.h"
#include "engine/parse_reply.h"
#include "platform/text_codec.h"
#include "tests/support/engine_harness.h"
#include "tests/support/parse_replies.h"

namespace quenda {
namespace {

using testing::EngineHarness;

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

    if (row.starts) {
        ASSERT_EQ(h.fakeDownload.starts.size(), 1);
        EXPECT_EQ(h.fakeDownload.starts[0].sourceAddress, row.address);
        EXPECT_EQ(h.engine.state.clipTitle, row.title);
        EXPECT_EQ(h.QueueAddresses(), QStringList{QStringLiteral("http://page/1")});
        EXPECT_EQ(h.LogMessages(), QStringList{QStringLiteral("正在建立下载！")});
    } else {
        EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
        EXPECT_TRUE(h.QueueAddresses().isEmpty());
        EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("该链接不符合规则，已跳过！"),
                                                QStringLiteral("暂停！")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ParseReplyTest, ::testing::ValuesIn(ReplyRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClipResolutionTest, requestCarriesTheHeadAddressUnchanged)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("%61%62%25"), QStringLiteral("http://x/中 文")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    ResolveNextItem(h.engine);
    ASSERT_EQ(h.scriptedHttp.requests.size(), 2);
    EXPECT_EQ(h.scriptedHttp.requests[0],
              QByteArray("http://parse.test.invalid/parse.php?kw=%61%62%25&passport=1&go=1"));
    EXPECT_EQ(h.scriptedHttp.requests[1],
              QStringLiteral("http://parse.test.invalid/parse.php?kw=http://x/中 文&passport=1&go=1").toUtf8());
}

TEST(ClipResolutionTest, whileAnItemIsBeingFinishedNoOtherEntryIsTaken)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.engine.state.finishingItem = true;
    ResolveNextItem(h.engine);
    EXPECT_TRUE(h.scriptedHttp.requests.isEmpty());
    EXPECT_TRUE(h.fakeDownload.starts.isEmpty());
    EXPECT_EQ(h.QueueAddresses().size(), 1);
}

TEST(ClipResolutionTest, whilePausedNothingIsSentOrWritten)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("http://page/1")});
    ResolveNextItem(h.engine);
    EXPECT_TRUE(h.scriptedHttp.requests.isEmpty());
    EXPECT_TRUE(h.LogMessages().isEmpty());
    EXPECT_EQ(h.QueueAddresses().size(), 1);
    EXPECT_TRUE(h.messages.shown.isEmpty());
}

TEST(ClipResolutionTest, unreachableServiceDropsEveryEntryInOneGoThenPauses)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    h.ChooseSaveFolder();
    h.engine.state.running = true;
    h.window.开始按钮->setText(QStringLiteral("暂   停"));
    ResolveNextItem(h.engine);

    EXPECT_EQ(h.scriptedHttp.requests.size(), 3);
    EXPECT_EQ(h.LogMessages(), (QStringList{QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("该链接不符合规则，已跳过！"),
                                            QStringLiteral("暂停！")}));
    EXPECT_FALSE(h.engine.state.running);
    EXPECT_EQ(h.window.开始按钮->text(), QStringLiteral("配置完成开始下载修改"));
    ASSERT_EQ(h.messages.shown.size(), 1);
    EXPECT_EQ(h.messages.shown[0].text, QStringLiteral("检测到视频地址为空，无法继续进行！"));
    // The dropped entries stay in the store.
    h.store.goTo(1);
    EXPECT_EQ(h.store.recordCount(), 3);
}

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
