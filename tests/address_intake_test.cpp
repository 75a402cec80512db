#include "queue/address_intake.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

#include "queue/percent_encoding.h"
#include "queue/unsupported_sites.h"
#include "tests/support/engine_harness.h"

namespace quenda {
namespace {

using testing::EngineHarness;

const QString kEmptyEntry = QStringLiteral("频道地址不能为空！");
const QString kRefusalStart = QStringLiteral("由于网络限制，暂时不支持批量下载");

QString Refusal(const char* site)
{
    return kRefusalStart + QString::fromUtf8(site) + QStringLiteral("视频..");
}

QStringList ListAddresses(const QTreeWidget& list)
{
    QStringList addresses;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        addresses << list.topLevelItem(i)->text(1);
    return addresses;
}

struct IntakeCase {
    const char* name;
    QString typed;
    QString message;  // empty: none is shown
    QString boxAfter;
    QStringList added;
};

class AddressIntakeTest : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(AddressIntakeTest, ShowsItsMessageLeavesTheBoxAndAddsTheRows)
{
    const IntakeCase& c = GetParam();
    EngineHarness h;
    h.window.addressBox->setText(c.typed);

    AddressIntake(*h.window.addressBox, h.queue, h.messages);

    if (c.message.isEmpty()) {
        EXPECT_TRUE(h.messages.shown.isEmpty()) << h.messages.shown.first().text.toStdString();
    } else {
        ASSERT_EQ(h.messages.shown.size(), 1);
        EXPECT_EQ(h.messages.shown[0].text, c.message);
        EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
        EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
    }
    EXPECT_EQ(h.window.addressBox->text(), c.boxAfter);
    EXPECT_EQ(ListAddresses(*h.window.queueRows), c.added);
    if (!c.added.isEmpty()) {
        EXPECT_EQ(h.window.queueRows->topLevelItem(0)->text(0), QStringLiteral("1"));
    }
    EXPECT_EQ(h.programExit.endRequests, 0);
    EXPECT_EQ(h.window.queueGroup->title(), QStringLiteral("视频（剩余0个）"));
}

const QString kPptvRefusal = Refusal("pptv");

INSTANTIATE_TEST_SUITE_P(
    Entries, AddressIntakeTest,
    ::testing::Values(
        IntakeCase{"Empty", QString(), kEmptyEntry, QString(), {}},
        IntakeCase{"SpacesOnly", QStringLiteral("    "), kEmptyEntry, QString(), {}},
        IntakeCase{"PptvInTheHost", QStringLiteral("http://v.pptv.com/show/1.html"), kPptvRefusal,
                   QStringLiteral("http://v.pptv.com/show/1.html"), {}},
        IntakeCase{"PptvInThePath", QStringLiteral("http://v.example.com/pptv/1.html"), kPptvRefusal,
                   QStringLiteral("http://v.example.com/pptv/1.html"), {}},
        IntakeCase{"PptvInTheQuery", QStringLiteral("http://v.example.com/p?from=apptvx"), kPptvRefusal,
                   QStringLiteral("http://v.example.com/p?from=apptvx"), {}},
        // The filter looks at the entry as typed, spaces and all.
        IntakeCase{"RefusedEntryKeepsItsSpaces", QStringLiteral("  a pptv b "), kPptvRefusal,
                   QStringLiteral("  a pptv b "), {}},
        IntakeCase{"CapitalsPass", QStringLiteral("PPTV"), QString(), QString(),
                   {QStringLiteral("%50%50%54%56")}},
        IntakeCase{"PatternBrokenBySpacesPasses", QStringLiteral("pp tv"), QString(), QString(),
                   {QStringLiteral("%70%70%74%76")}},
        // qq.com comes first in the text, souhu first in the table.
        IntakeCase{"FirstRuleInTableOrderWins", QStringLiteral("http://v.qq.com/souhu/1.html"),
                   Refusal("搜狐"), QStringLiteral("http://v.qq.com/souhu/1.html"), {}},
        IntakeCase{"FirstRuleInTableOrderWinsAgain", QStringLiteral("soufun.com/kankan pptv"),
                   Refusal("迅雷看看"), QStringLiteral("soufun.com/kankan pptv"), {}},
        IntakeCase{"Ascii", QStringLiteral("abc"), QString(), QString(), {QStringLiteral("%61%62%63")}},
        IntakeCase{"Chinese", QStringLiteral("中文"), QString(), QString(),
                   {QStringLiteral("%E4%B8%AD%E6%96%87")}},
        IntakeCase{"AlreadyEncoded", QStringLiteral("%41"), QString(), QString(),
                   {QStringLiteral("%25%34%31")}},
        IntakeCase{"LeadingTrailingAndInnerSpacesRemoved", QStringLiteral("  a b  c "), QString(), QString(),
                   {QStringLiteral("%61%62%63")}},
        IntakeCase{"TabKept", QStringLiteral("a\tb"), QString(), QString(), {QStringLiteral("%61%09%62")}},
        IntakeCase{"FullWidthSpaceKept", QStringLiteral("a　b"), QString(), QString(),
                   {QStringLiteral("%61%E3%80%80%62")}},
        IntakeCase{"TabOnlyIsNotEmpty", QStringLiteral(" \t "), QString(), QString(),
                   {QStringLiteral("%09")}},
        IntakeCase{"WholeAddress", QStringLiteral("http://v.example.com/a?b=1&c=%"), QString(), QString(),
                   {QStringLiteral("%68%74%74%70%3A%2F%2F%76%2E%65%78%61%6D%70%6C%65%2E%63%6F%6D%2F"
                                   "%61%3F%62%3D%31%26%63%3D%25")}}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.name); });

TEST(AddressIntakeFlowTest, SpacesAreRemovedInTheBoxBeforeItIsCleared)
{
    EngineHarness h;
    h.window.addressBox->setText(QStringLiteral(" a b  c "));
    QStringList boxTexts;
    QObject::connect(h.window.addressBox, &QLineEdit::textChanged,
                     [&boxTexts](const QString& text) { boxTexts << text; });

    AddressIntake(*h.window.addressBox, h.queue, h.messages);

    EXPECT_EQ(boxTexts, (QStringList{QStringLiteral("abc"), QString()}));
}

TEST(AddressIntakeFlowTest, AcceptedEntriesGoAfterTheLoadedRowsNumberedByRowCount)
{
    EngineHarness h;
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    h.queue.dropHead();

    h.window.addressBox->setText(QStringLiteral("x"));
    AddressIntake(*h.window.addressBox, h.queue, h.messages);
    h.window.addressBox->setText(QStringLiteral("pptv"));
    AddressIntake(*h.window.addressBox, h.queue, h.messages);
    h.window.addressBox->setText(QStringLiteral("y"));
    AddressIntake(*h.window.addressBox, h.queue, h.messages);

    const QTreeWidget& list = *h.window.queueRows;
    ASSERT_EQ(list.topLevelItemCount(), 4);
    EXPECT_EQ(ListAddresses(list), (QStringList{QStringLiteral("b"), QStringLiteral("c"),
                                                QStringLiteral("%78"), QStringLiteral("%79")}));
    EXPECT_EQ(list.topLevelItem(2)->text(0), QStringLiteral("3"));
    EXPECT_EQ(list.topLevelItem(3)->text(0), QStringLiteral("4"));
    EXPECT_EQ(h.window.queueGroup->title(), QStringLiteral("视频地址（剩余3个）"));
    EXPECT_EQ(h.messages.shown.size(), 1);

    // The store never sees intake rows.
    SqliteRecordDatabase reader;
    ASSERT_TRUE(reader.open(h.Path(QStringLiteral("max.edb"))));
    EXPECT_EQ(reader.recordCount(), 3);
}

// Real addresses of each refused site, written out rather than built from
// the rules, so that a mistyped rule shows here.
struct RealAddressCase {
    const char* name;
    QString address;
    QString refusal;  // empty: the address passes
};

void PrintTo(const RealAddressCase& c, std::ostream* out)
{
    *out << c.address.toStdString();
}

class RealAddressTest : public ::testing::TestWithParam<RealAddressCase> {};

TEST_P(RealAddressTest, IsRefusedWithItsSitesMessageOrPasses)
{
    const RealAddressCase& c = GetParam();
    EXPECT_EQ(FindRefusal(c.address), c.refusal);

    EngineHarness h;
    h.window.addressBox->setText(c.address);
    AddressIntake(*h.window.addressBox, h.queue, h.messages);
    if (c.refusal.isEmpty()) {
        EXPECT_TRUE(h.messages.shown.isEmpty());
        EXPECT_EQ(h.queue.count(), 1);
    } else {
        ASSERT_EQ(h.messages.shown.size(), 1);
        EXPECT_EQ(h.messages.shown[0].text, c.refusal);
        EXPECT_EQ(h.queue.count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, RealAddressTest,
    ::testing::Values(
        RealAddressCase{"Souhu", QStringLiteral("http://tv.souhu.com/20120401/n339464013.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载搜狐视频..")},
        RealAddressCase{"Kankan", QStringLiteral("http://vod.kankan.com/v/69/69128.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载迅雷看看视频..")},
        RealAddressCase{"Pptv", QStringLiteral("http://v.pptv.com/show/aBcD123.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载pptv视频..")},
        RealAddressCase{"Iqiyi", QStringLiteral("http://www.iqiyi.com/v_19rr.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载爱奇艺旗下视频..")},
        RealAddressCase{"Sina", QStringLiteral("http://video.sina.com.cn/p/news/v/2013-04-01/1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载新浪旗下视频..")},
        RealAddressCase{"Baofeng", QStringLiteral("http://www.baofeng.com/play/1/play-1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载暴风影音视频..")},
        RealAddressCase{"Cntv", QStringLiteral("http://tv.cntv.cn/video/C10326/1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载cntv视频..")},
        RealAddressCase{"Ifeng", QStringLiteral("http://v.ifeng.com/news/world/201304/1.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载凤凰视频..")},
        RealAddressCase{"Site1905", QStringLiteral("http://www.1905.com/vod/play/1.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载1905视频..")},
        RealAddressCase{"Jstv", QStringLiteral("http://www.jstv.com/a/20130401/1.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载江苏网络电视台视频..")},
        RealAddressCase{"Hunantv", QStringLiteral("http://www.hunantv.com/v/1/1/c/1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载芒果TV视频..")},
        RealAddressCase{"Cutv", QStringLiteral("http://www.cutv.com/v/2013/1.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载cutv视频..")},
        RealAddressCase{"Iqilu", QStringLiteral("http://v.iqilu.com/2013/04/01/1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载齐鲁网视频..")},
        RealAddressCase{"Cztv", QStringLiteral("http://v.cztv.com/vod/1.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载新蓝网视频..")},
        RealAddressCase{"Qq", QStringLiteral("http://v.qq.com/cover/a/abc123.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载腾讯视频..")},
        RealAddressCase{"Umiwi", QStringLiteral("http://v.umiwi.com/catalog/1.shtml"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载优米网视频..")},
        RealAddressCase{"Douban", QStringLiteral("http://movie.douban.com/trailer/1/"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载豆辫视频..")},
        RealAddressCase{"Xinhuanet", QStringLiteral("http://www.xinhuanet.com/video/2013-04/01/1.htm"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载新华网视频..")},
        RealAddressCase{"Tom", QStringLiteral("http://v.tom.com/play/1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载TOM宽频视频..")},
        RealAddressCase{"Soufun", QStringLiteral("http://v.soufun.com/bj/1.html"),
                        QStringLiteral("由于网络限制，暂时不支持批量下载搜房网视频..")},
        RealAddressCase{"IqiyiInCapitals", QStringLiteral("HTTP://WWW.IQIYI.COM/V_19RR.HTML"), QString()},
        RealAddressCase{"IqiyiWithADash", QStringLiteral("http://www.iqiyi-com.example/v_19rr.html"), QString()},
        RealAddressCase{"SinaWithoutCn", QStringLiteral("http://video.sina.com/p/1.html"), QString()},
        RealAddressCase{"Site1905OnCn", QStringLiteral("http://www.1905.cn/vod/play/1.shtml"), QString()},
        RealAddressCase{"JstvWithoutWww", QStringLiteral("http://jstv.com/a/20130401/1.shtml"), QString()},
        RealAddressCase{"QqBrokenBySpace", QStringLiteral("http://v.q q.com/cover/a/abc123.html"), QString()},
        RealAddressCase{"QqWithAFullWidthDot", QStringLiteral("http://v.qq。com/cover/a/abc123.html"), QString()},
        RealAddressCase{"PptvInCapitals", QStringLiteral("http://v.PPTV.com/show/aBcD123.html"), QString()},
        RealAddressCase{"CntvBrokenByADot", QStringLiteral("http://tv.cn.tv.cn/video/1.html"), QString()},
        RealAddressCase{"TomWithoutDot", QStringLiteral("http://v.tomcom.example/play/1.html"), QString()}),
    [](const ::testing::TestParamInfo<RealAddressCase>& info) { return std::string(info.param.name); });

// A list pasted into the box: each non-empty line goes through the rules in
// order; the refused ones are named together in one message.
TEST(AddressPasteTest, PastedLinesAreTakenOneByOne)
{
    const struct {
        const char* name;
        QString clipboard;
        QStringList added;
        QString message;  // empty: none
        QString boxAfter;
    } cases[] = {
        {"listWithRefusedAndEmptyLines",
         QStringLiteral("http://a.test/1\r\n\n   \nhttp://v.pptv.com/2\nhttp://b.test/ 3\nhttp://tv.souhu.com/4\n"),
         {PercentEncodeUtf8(QStringLiteral("http://a.test/1")), PercentEncodeUtf8(QStringLiteral("http://b.test/3"))},
         QStringLiteral("以下地址未能添加：\nhttp://v.pptv.com/2：") + Refusal("pptv") +
             QStringLiteral("\nhttp://tv.souhu.com/4：") + Refusal("搜狐"),
         QStringLiteral("typed")},
        {"everyLineAccepted", QStringLiteral("http://a.test/1\nhttp://a.test/1\n中文"),
         {PercentEncodeUtf8(QStringLiteral("http://a.test/1")), PercentEncodeUtf8(QStringLiteral("http://a.test/1")),
          PercentEncodeUtf8(QStringLiteral("中文"))},
         QString(), QStringLiteral("typed")},
        // One line goes into the box, without its line end; nothing is added yet.
        {"oneLine", QStringLiteral("\nhttp://a.test/1\r\n"), {}, QString(), QStringLiteral("typedhttp://a.test/1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.window.addressBox->setLinesPastedHandler(
            [&h](const QStringList& lines) { AddressLinesIntake(lines, h.queue, h.messages); });
        h.window.addressBox->setText(QStringLiteral("typed"));
        QGuiApplication::clipboard()->setText(c.clipboard);

        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(h.window.addressBox, &paste);

        EXPECT_EQ(ListAddresses(*h.window.queueRows), c.added);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(h.messages.shown.isEmpty());
        } else {
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, c.message);
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
        }
        EXPECT_EQ(h.window.addressBox->text(), c.boxAfter);
        EXPECT_EQ(h.window.addressBox->objectName(), QStringLiteral("视频编辑框"));
    }
}

TEST(UnsupportedSiteTableTest, RulesStandInTheirOrderWithTheirMessages)
{
    const char* const names[] = {"搜狐",     "迅雷看看", "pptv",   "爱奇艺旗下",     "新浪旗下",
                                 "暴风影音", "cntv",     "凤凰",   "1905",           "江苏网络电视台",
                                 "芒果TV",   "cutv",     "齐鲁网", "新蓝网",         "腾讯",
                                 "优米网",   "豆辫",     "新华网", "TOM宽频",        "搜房网"};
    // The rules whose pattern is a plain word rather than a domain.
    const std::map<int, QString> wordPatterns = {
        {0, QStringLiteral("souhu")}, {1, QStringLiteral("kankan")},  {2, QStringLiteral("pptv")},
        {5, QStringLiteral("baofeng")}, {6, QStringLiteral("cntv")}, {7, QStringLiteral("ifeng")},
        {10, QStringLiteral("hunantv")}};

    const QList<UnsupportedSite>& table = UnsupportedSiteTable();
    ASSERT_EQ(table.size(), static_cast<qsizetype>(std::size(names)));
    for (int i = 0; i < table.size(); ++i) {
        const UnsupportedSite& rule = table[i];
        SCOPED_TRACE(rule.pattern.toStdString());
        EXPECT_EQ(rule.refusal, Refusal(names[i]));
        EXPECT_FALSE(rule.pattern.isEmpty());
        EXPECT_EQ(rule.pattern, rule.pattern.toLower());
        EXPECT_FALSE(rule.pattern.contains(QLatin1Char(' ')));
        if (const auto word = wordPatterns.find(i); word != wordPatterns.end()) {
            EXPECT_EQ(rule.pattern, word->second);
        } else {
            // A registered domain; only the 江苏网络电视台 rule names its www host.
            EXPECT_TRUE(rule.pattern.contains(QLatin1Char('.')));
            EXPECT_EQ(rule.pattern.startsWith(QLatin1String("www.")), i == 9);
        }
    }
}

TEST(UnsupportedSiteTableTest, EveryRuleRefusesAnEntryHoldingItsPatternWithItsOwnMessage)
{
    for (const UnsupportedSite& rule : UnsupportedSiteTable()) {
        const QString entries[] = {rule.pattern, QStringLiteral("http://") + rule.pattern + QStringLiteral("/v/1.html"),
                                   QStringLiteral("http://v.example.com/play?u=x") + rule.pattern + QStringLiteral("y")};
        for (const QString& entry : entries) {
            SCOPED_TRACE(entry.toStdString());
            EXPECT_EQ(FindRefusal(entry), rule.refusal);

            EngineHarness h;
            h.window.addressBox->setText(entry);
            AddressIntake(*h.window.addressBox, h.queue, h.messages);
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, rule.refusal);
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
            EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
            EXPECT_EQ(h.window.addressBox->text(), entry);
            EXPECT_EQ(h.queue.count(), 0);
        }
        // In capitals the pattern no longer occurs.
        EXPECT_EQ(FindRefusal(rule.pattern.toUpper()), QString());
    }
}

TEST(UnsupportedSiteTableTest, EntriesWithoutAPatternPass)
{
    const QString entries[] = {QString(), QStringLiteral("http://v.example.com/1.html"),
                               QStringLiteral("pp tv"), QStringLiteral("SOUHU"), QStringLiteral("qq .com")};
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.toStdString());
        EXPECT_EQ(FindRefusal(entry), QString());
    }
}

}  // namespace
}  // namespace quenda
