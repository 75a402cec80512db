/*
 * Tests the rules an address meets before it reaches the queue. JudgeTypedAddress gives a verdict
 * on one typed entry, QueueAddressLines runs a list of lines into a VideoQueue, and FindRefusal
 * checks an entry against UnsupportedSiteTable. Each expected refusal message is built by Refusal
 * from a shared opening, the site's name and a fixed ending, so the tests compare whole messages.
 * The tests show that matching is a case-sensitive substring search on the raw entry, done before
 * spaces are removed, and that the real addresses are written out literally so that a mistyped
 * rule fails here.
 */
#include "queue/address_intake.h"

#include <gtest/gtest.h>

#include <map>

#include "queue/percent_encoding.h"
#include "queue/unsupported_sites.h"
#include "queue/video_queue.h"
#include "store/sqlite_queue_store.h"
#include "tests/support/qt_printers.h"

// The rules an address meets on its way into the queue, below the window:
// the refused sites, the verdict on a typed entry, a list of lines.
namespace quenda {
namespace {

// The opening shared by every refusal message; Refusal appends a site name and the fixed ending to
// it.
const QString kRefusalStart = QStringLiteral("由于网络限制，暂时不支持批量下载");

// Builds the whole expected message for one site name; for example, Refusal("pptv") is the
// opening, then "pptv", then the ending.
QString Refusal(const char* site)
{
    return kRefusalStart + QString::fromUtf8(site) + QStringLiteral("视频..");
}

using Verdict = TypedAddress::Verdict;

TEST(JudgeTypedAddressTest, RefusedAsTypedOtherwiseEveryAsciiSpaceGoes)
{
    // Each case holds the raw entry, the expected verdict, the entry with every ASCII space
    // removed, and the refusal message, which is empty unless the entry is refused.
    const struct {
        const char* name;
        QString typed;
        Verdict verdict;
        QString withoutSpaces;
        QString refusal;
    } cases[] = {
        {"empty", QString(), Verdict::Empty, QString(), QString()},
        {"spaces only", QStringLiteral("    "), Verdict::Empty, QString(), QString()},
        {"inner, leading and trailing spaces", QStringLiteral("  a b  c "), Verdict::Accepted,
         QStringLiteral("abc"), QString()},
        // Only the ASCII space counts as one.
        {"tab only", QStringLiteral(" \t "), Verdict::Accepted, QStringLiteral("\t"), QString()},
        {"full-width space", QStringLiteral("a　b"), Verdict::Accepted, QStringLiteral("a　b"), QString()},
        // The refused sites are looked for before the spaces go.
        {"refused with spaces", QStringLiteral("  a pptv b "), Verdict::Refused, QString(), Refusal("pptv")},
        {"pattern broken by a space", QStringLiteral("pp tv"), Verdict::Accepted, QStringLiteral("pptv"),
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TypedAddress judged = JudgeTypedAddress(c.typed);
        EXPECT_EQ(judged.verdict, c.verdict);
        // A refused entry's withoutSpaces is left unchecked, so these tests set no rule for it;
        // only its verdict and message count.
        if (c.verdict != Verdict::Refused) {
            EXPECT_EQ(judged.withoutSpaces, c.withoutSpaces);
        }
        // The message is checked in every case, so an empty or accepted entry must carry an empty
        // refusal.
        EXPECT_EQ(judged.refusal, c.refusal);
    }
}

TEST(QueueAddressLinesTest, QueuesTheAcceptedLinesEncodedCountsThemAndNamesTheRefusedOnes)
{
    // Each case holds the input lines, the queued addresses in queue order after percent encoding,
    // the refusal lines as the intake reports them, and the count of lines dropped as duplicates.
    const struct {
        const char* name;
        QStringList lines;
        QStringList queued;
        QStringList refused;
        int alreadyQueued;
    } cases[] = {
        {"accepted, refused, spaces and empty lines in order",
         {QStringLiteral("http://a.test/1"), QString(), QStringLiteral("   "), QStringLiteral("http://v.pptv.com/2"),
          QStringLiteral("http://b.test/ 3"), QStringLiteral(" http://tv.souhu.com/4")},
         {PercentEncodeUtf8(QStringLiteral("http://a.test/1")), PercentEncodeUtf8(QStringLiteral("http://b.test/3"))},
         // A refused line is named as it came, spaces and all.
         {QStringLiteral("http://v.pptv.com/2：") + Refusal("pptv"),
          QStringLiteral(" http://tv.souhu.com/4：") + Refusal("搜狐")},
         0},
        {"a duplicate is queued once", {QStringLiteral("中文"), QStringLiteral("中文")},
         {PercentEncodeUtf8(QStringLiteral("中文"))}, {}, 1},
        // The same address once its spaces are gone.
        {"a duplicate but for spaces", {QStringLiteral("a b"), QStringLiteral("ab "), QStringLiteral("c")},
         {PercentEncodeUtf8(QStringLiteral("ab")), PercentEncodeUtf8(QStringLiteral("c"))}, {}, 1},
        {"nothing but refusals", {QStringLiteral("qq.com")}, {}, {QStringLiteral("qq.com：") + Refusal("腾讯")}, 0},
        {"no lines", {}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh store and queue, so a duplicate is counted only against that
        // case's own lines.
        SqliteQueueStore store;
        VideoQueue queue(store);

        const LinesIntake intake = QueueAddressLines(c.lines, queue);

        QStringList queued;
        for (const QueueEntry& entry : queue.entries()) {
            queued << entry.address;
            // Every entry that arrives by this path must be marked as added by the box.
            EXPECT_TRUE(entry.addedByBox);
        }
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(intake.refused, c.refused);
        // added equals the number of distinct accepted lines. For example, "a b", "ab " and "c"
        // give added 2 and alreadyQueued 1, since the first two both become "ab".
        EXPECT_EQ(intake.added, c.queued.size());
        EXPECT_EQ(intake.alreadyQueued, c.alreadyQueued);
        // The store was never opened: every addition is for this run only.
        EXPECT_EQ(intake.notStored, c.queued.size());
        // Because the store is unopened, a store error is reported exactly when something was
        // added; with only refusals or no lines, the error stays empty.
        EXPECT_EQ(intake.storeError.isEmpty(), c.queued.isEmpty());
    }
}

TEST(UnsupportedSiteTableTest, RulesStandInTheirOrderWithTheirMessages)
{
    // The expected site names in table order, with names[i] checked against table[i]; inserting a
    // rule shifts every later expectation.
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
    // This is an ASSERT and not an EXPECT because a size mismatch would let names[i] run past the
    // array.
    ASSERT_EQ(table.size(), static_cast<qsizetype>(std::size(names)));
    for (int i = 0; i < table.size(); ++i) {
        const UnsupportedSite& rule = table[i];
        SCOPED_TRACE(rule.pattern.toStdString());
        EXPECT_EQ(rule.refusal, Refusal(names[i]));
        EXPECT_FALSE(rule.pattern.isEmpty());
        // A pattern must be lower case and contain no space, because matching is case-sensitive
        // and a typed entry loses its spaces only after the search.
        EXPECT_EQ(rule.pattern, rule.pattern.toLower());
        EXPECT_FALSE(rule.pattern.contains(QLatin1Char(' ')));
        // The seven listed indexes must hold exactly these plain words; every other rule must be a
        // dotted domain.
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
        // The pattern appears bare, as the host, and buried inside a query string; each form must
        // yield exactly this rule's message, so the pattern is found anywhere in the entry.
        const QString entries[] = {rule.pattern, QStringLiteral("http://") + rule.pattern + QStringLiteral("/v/1.html"),
                                   QStringLiteral("http://v.example.com/play?u=x") + rule.pattern + QStringLiteral("y")};
        for (const QString& entry : entries) {
            SCOPED_TRACE(entry.toStdString());
            EXPECT_EQ(FindRefusal(entry), rule.refusal);
        }
        // In capitals the pattern no longer occurs.
        EXPECT_EQ(FindRefusal(rule.pattern.toUpper()), QString());
    }
}

TEST(UnsupportedSiteTableTest, EntriesWithoutAPatternPass)
{
    // These entries must all pass: empty, a plain address, a pattern split by a space, a
    // capitalised pattern and a domain split by a space. FindRefusal removes no spaces itself.
    const QString entries[] = {QString(), QStringLiteral("http://v.example.com/1.html"),
                               QStringLiteral("pp tv"), QStringLiteral("SOUHU"), QStringLiteral("qq .com")};
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.toStdString());
        EXPECT_EQ(FindRefusal(entry), QString());
    }
}

// Real addresses of each refused site, written out rather than built from
// the rules, so that a mistyped rule shows here.
struct RealAddressCase {
    // Used as the instance's test name, so it must be unique and contain only characters allowed
    // in a test name.
    const char* name;
    QString address;
    // The exact message expected from both FindRefusal and JudgeTypedAddress.
    QString refusal;  // empty: the address passes
};

// Lets gtest show a failing parameter by its address instead of by raw bytes.
void PrintTo(const RealAddressCase& c, std::ostream* out)
{
    *out << c.address.toStdString();
}

class RealAddressTest : public ::testing::TestWithParam<RealAddressCase> {};

// Each address goes through both FindRefusal and JudgeTypedAddress, so the two must agree on the
// message. A passing address must be Accepted, not Empty.
TEST_P(RealAddressTest, IsRefusedWithItsSitesMessageOrPasses)
{
    const RealAddressCase& c = GetParam();
    EXPECT_EQ(FindRefusal(c.address), c.refusal);
    const TypedAddress typed = JudgeTypedAddress(c.address);
    EXPECT_EQ(typed.verdict, c.refusal.isEmpty() ? Verdict::Accepted : Verdict::Refused);
    EXPECT_EQ(typed.refusal, c.refusal);
}

// The last ten cases are near misses that must pass: capitals, a dash or full-width dot in place
// of a dot, a missing suffix, another top-level domain, a missing www, and a space or dot
// splitting a pattern. The final lambda names each instance by its name field.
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

}  // namespace
}  // namespace quenda
