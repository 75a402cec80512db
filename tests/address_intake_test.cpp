/*
 * Tests how the window's address box takes entries: AddressIntake for a typed entry and
 * AddressLinesIntake for a pasted list. Each test runs on a WindowHarness that provides the
 * window, the queue, a recorder of shown messages, the status list and a store file. A
 * parameterised suite checks, per entry, the message shown, the text left in the box, and the
 * percent-encoded addresses that reach both the queue and max.edb, read back through
 * ReadQueueRecords. Further tests cover the order of changes to the box, numbering after loaded
 * rows, duplicates and an unopened store, pasted lists, and every rule of the unsupported-site
 * table.
 */
#include "app/address_box_intake.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "queue/address_intake.h"
#include "queue/percent_encoding.h"
#include "queue/unsupported_sites.h"
#include "tests/support/window_harness.h"

namespace quenda {
namespace {

using testing::WindowHarness;

// kEmptyEntry is the message for an empty or spaces-only entry, and kRefusalStart opens every site
// refusal. Both are compared exactly against the program's text.
const QString kEmptyEntry = QStringLiteral("频道地址不能为空！");
const QString kRefusalStart = QStringLiteral("由于网络限制，暂时不支持批量下载");

// Builds the expected refusal from the common start, the site's shown name and a fixed ending, the
// same shape every rule's refusal has.
QString Refusal(const char* site)
{
    return kRefusalStart + QString::fromUtf8(site) + QStringLiteral("视频..");
}

// Column 1 of each row holds the address; column 0 holds the row number, which is checked
// separately.
QStringList ListAddresses(const QTreeWidget& list)
{
    QStringList addresses;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        addresses << list.topLevelItem(i)->text(1);
    return addresses;
}

// What the entries hold: sent to the service and stored as they stand.
QStringList QueuedAddresses(const VideoQueue& queue)
{
    QStringList addresses;
    for (const QueueEntry& entry : queue.entries())
        addresses << entry.address;
    return addresses;
}

// Reads the file through the store tool's call, so the check sees what is on disk and not the
// queue's copy. A failed read fails the test and returns an empty list.
QStringList StoredAddresses(const WindowHarness& h)
{
    QList<QueueRecord> records;
    QString error;
    EXPECT_TRUE(ReadQueueRecords(h.Path(QStringLiteral("max.edb")), &records, &error)) << error.toStdString();
    QStringList addresses;
    for (const QueueRecord& record : records)
        addresses << record.address;
    return addresses;
}

// name becomes the test's suffix, and added lists the encoded addresses expected in both the queue
// and the store.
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
    WindowHarness h;
    h.LoadQueue({});
    // LoadQueue opens the store first, so an accepted entry can also be written to max.edb.
    h.window.addressBox->setText(c.typed);

    AddressIntake(*h.window.addressBox, h.queue, h.messages, h.statusList);

    // The streamed text is evaluated only when the expectation fails, so first() is reached only
    // when a message actually exists.
    if (c.message.isEmpty()) {
        EXPECT_TRUE(h.messages.shown.isEmpty()) << h.messages.shown.first().text.toStdString();
    } else {
        ASSERT_EQ(h.messages.shown.size(), 1);
        EXPECT_EQ(h.messages.shown[0].text, c.message);
        EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
        EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
        // The box has nothing to do until the message is dismissed.
        EXPECT_TRUE(h.messages.shown[0].waited);
    }
    EXPECT_EQ(h.window.addressBox->text(), c.boxAfter);
    EXPECT_EQ(QueuedAddresses(h.queue), c.added);
    EXPECT_EQ(StoredAddresses(h), c.added);
    // Only one entry is typed per case, so a row, if any, is the first and is numbered 1.
    if (!c.added.isEmpty()) {
        EXPECT_EQ(h.window.queueRows->topLevelItem(0)->text(0), QStringLiteral("1"));
        // The list shows the address as typed, without its spaces.
        EXPECT_EQ(ListAddresses(*h.window.queueRows), QStringList{JudgeTypedAddress(c.typed).withoutSpaces});
    }
    // Status rows stay empty whether the single entry was accepted or refused, and no exit is
    // requested.
    EXPECT_TRUE(h.LogMessages().isEmpty()) << h.LogMessages().join(u'\n').toStdString();
    EXPECT_EQ(h.programExit.endRequests, 0);
    // The group title changes its wording once the queue holds something; in these cases the count
    // is 0 or 1.
    EXPECT_EQ(h.window.queueGroup->title(), c.added.isEmpty() ? QStringLiteral("视频（剩余0个）")
                                                              : QStringLiteral("视频地址（剩余1个）"));
}

// Built once, because several cases hit the same rule.
const QString kPptvRefusal = Refusal("pptv");

// The cases cover empty input, a refused pattern in the host, path or query, letter case and inner
// spaces that break a match, and rule precedence. They also cover encoding: plain spaces are
// removed before encoding, while tabs and full-width spaces are kept, and every byte of the result
// is percent-encoded, including a % already present.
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

// textChanged fires twice: first with the spaces removed, then empty once the entry is taken, so
// the box shows the cleaned text before it is cleared.
TEST(AddressIntakeFlowTest, SpacesAreRemovedInTheBoxBeforeItIsCleared)
{
    WindowHarness h;
    h.window.addressBox->setText(QStringLiteral(" a b  c "));
    QStringList boxTexts;
    QObject::connect(h.window.addressBox, &QLineEdit::textChanged,
                     [&boxTexts](const QString& text) { boxTexts << text; });

    AddressIntake(*h.window.addressBox, h.queue, h.messages, h.statusList);

    EXPECT_EQ(boxTexts, (QStringList{QStringLiteral("abc"), QString()}));
}

TEST(AddressIntakeFlowTest, AcceptedEntriesGoAfterTheLoadedRowsNumberedByRowCountAndIntoTheStore)
{
    WindowHarness h;
    h.LoadQueue({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Removing the head from the queue leaves rows b and c ahead of anything typed.
    h.queue.remove(h.queue.head().id);

    // The middle entry is refused, so only x and y become rows and exactly one message is shown.
    for (const char* typed : {"x", "pptv", "y"}) {
        h.window.addressBox->setText(QString::fromUtf8(typed));
        AddressIntake(*h.window.addressBox, h.queue, h.messages, h.statusList);
    }

    const QTreeWidget& list = *h.window.queueRows;
    ASSERT_EQ(list.topLevelItemCount(), 4);
    EXPECT_EQ(ListAddresses(list), (QStringList{QStringLiteral("b"), QStringLiteral("c"),
                                                QStringLiteral("x"), QStringLiteral("y")}));
    // New rows are numbered by their position in the list, 3 and 4, not by how many records the
    // store holds.
    EXPECT_EQ(list.topLevelItem(2)->text(0), QStringLiteral("3"));
    EXPECT_EQ(list.topLevelItem(3)->text(0), QStringLiteral("4"));
    EXPECT_EQ(h.window.queueGroup->title(), QStringLiteral("视频地址（剩余4个）"));
    EXPECT_EQ(h.messages.shown.size(), 1);
    // After the store's own records, encoded as the service gets them.
    EXPECT_EQ(StoredAddresses(h), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                               QStringLiteral("%78"), QStringLiteral("%79")}));
}

TEST(AddressIntakeFlowTest, ATypedAddressAlreadyQueuedOrNotStorableGetsARow)
{
    const struct {
        const char* name;
        bool storeOpen;
        QStringList stored;
        QString typed;
        QStringList queued;
        QString rowStart;  // of the one status row
    } cases[] = {
        {"typed as queued", true, {QStringLiteral("http://a.test/1")}, QStringLiteral("http://a.test/1"),
         {QStringLiteral("http://a.test/1")}, QStringLiteral("视频地址已在列表中，未重复添加：http://a.test/1")},
        {"the same but for spaces", true, {QStringLiteral("http://a.test/1")}, QStringLiteral(" http://a.test /1"),
         {QStringLiteral("http://a.test/1")}, QStringLiteral("视频地址已在列表中，未重复添加：http://a.test/1")},
        {"no store to keep it", false, {}, QStringLiteral("http://a.test/中"),
         {PercentEncodeUtf8(QStringLiteral("http://a.test/中"))},
         QStringLiteral("视频地址http://a.test/中无法存入max.edb（")},
    };
    // Each case gets a fresh harness. The second case shows that spaces are removed before the
    // duplicate check. With storeOpen false no store is loaded, so the entry is queued but cannot
    // be written, and a status row says so.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        if (c.storeOpen)
            h.LoadQueue(c.stored);
        h.window.addressBox->setText(c.typed);

        AddressIntake(*h.window.addressBox, h.queue, h.messages, h.statusList);

        EXPECT_EQ(QueuedAddresses(h.queue), c.queued);
        // Every case yields exactly one status row and no dialog, and the box is cleared even when
        // nothing new was added.
        ASSERT_EQ(h.LogMessages().size(), 1);
        EXPECT_TRUE(h.LogMessages()[0].startsWith(c.rowStart)) << h.LogMessages()[0].toStdString();
        EXPECT_TRUE(h.messages.shown.isEmpty());
        EXPECT_TRUE(h.window.addressBox->text().isEmpty());
    }
}

// A list pasted into the box: each non-empty line goes through the rules in
// order; one row says how many were added, the refused ones are named
// together in one message.
TEST(AddressPasteTest, PastedLinesAreTakenOneByOne)
{
    const struct {
        const char* name;
        QString clipboard;
        QStringList added;
        QStringList rows;
        QString message;  // empty: none
        QString boxAfter;
    } cases[] = {
        {"listWithRefusedAndEmptyLines",
         QStringLiteral("http://a.test/1\r\n\n   \nhttp://v.pptv.com/2\nhttp://b.test/ 3\nhttp://tv.souhu.com/4\n"),
         {PercentEncodeUtf8(QStringLiteral("http://a.test/1")), PercentEncodeUtf8(QStringLiteral("http://b.test/3"))},
         {QStringLiteral("已添加2个视频地址")},
         QStringLiteral("以下地址未能添加：\nhttp://v.pptv.com/2：") + Refusal("pptv") +
             QStringLiteral("\nhttp://tv.souhu.com/4：") + Refusal("搜狐"),
         QStringLiteral("typed")},
        {"aDuplicateLine", QStringLiteral("http://a.test/1\nhttp://a.test/1\n中文"),
         {PercentEncodeUtf8(QStringLiteral("http://a.test/1")), PercentEncodeUtf8(QStringLiteral("中文"))},
         {QStringLiteral("已添加2个视频地址，1个已在列表中，未重复添加")}, QString(), QStringLiteral("typed")},
        // One line goes into the box, without its line end; nothing is added yet.
        {"oneLine", QStringLiteral("\nhttp://a.test/1\r\n"), {}, {}, QString(), QStringLiteral("typedhttp://a.test/1")},
    };
    // The paste handler is installed per case, so pasted lines go to AddressLinesIntake. The box
    // starts as typed, showing whether a paste left it alone or appended to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        h.LoadQueue({});
        h.window.addressBox->setLinesPastedHandler(
            [&h](const QStringList& lines) { AddressLinesIntake(lines, h.queue, h.messages, h.statusList); });
        h.window.addressBox->setText(QStringLiteral("typed"));
        QGuiApplication::clipboard()->setText(c.clipboard);

        // A Ctrl+V key press goes through the box's own paste handling, which reads the clipboard
        // text set above.
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(h.window.addressBox, &paste);

        // Blank and space-only lines are skipped, both line-end styles are split, and spaces
        // inside a line are removed before encoding, as the b.test address shows.
        EXPECT_EQ(QueuedAddresses(h.queue), c.added);
        EXPECT_EQ(StoredAddresses(h), c.added);
        EXPECT_EQ(h.LogMessages(), c.rows);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(h.messages.shown.isEmpty());
        } else {
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, c.message);
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
            EXPECT_TRUE(h.messages.shown[0].waited);
        }
        EXPECT_EQ(h.window.addressBox->text(), c.boxAfter);
        // The box keeps its object name through the paste.
        EXPECT_EQ(h.window.addressBox->objectName(), QStringLiteral("视频编辑框"));
    }
}

TEST(AddressPasteTest, APasteTheStoreCannotKeepSaysSoInARowOfItsOwn)
{
    WindowHarness h;  // no store was loaded
    AddressLinesIntake({QStringLiteral("http://a.test/1"), QStringLiteral("http://a.test/2")}, h.queue, h.messages,
                       h.statusList);
    // Both addresses are queued although none could be stored. The count row comes first, and the
    // store failure gets a second row of its own.
    EXPECT_EQ(h.queue.count(), 2);
    ASSERT_EQ(h.LogMessages().size(), 2);
    EXPECT_EQ(h.LogMessages()[0], QStringLiteral("已添加2个视频地址"));
    EXPECT_TRUE(h.LogMessages()[1].startsWith(QStringLiteral("其中2个视频地址无法存入max.edb（")))
        << h.LogMessages()[1].toStdString();
}

TEST(AddressIntakeFlowTest, EveryRefusedSiteIsRefusedWithItsOwnMessageAndTheEntryStays)
{
    // Each rule's pattern is tried bare, as a host, and inside a query string. Each try must give
    // that rule's own refusal.
    for (const UnsupportedSite& rule : UnsupportedSiteTable()) {
        const QString entries[] = {rule.pattern, QStringLiteral("http://") + rule.pattern + QStringLiteral("/v/1.html"),
                                   QStringLiteral("http://v.example.com/play?u=x") + rule.pattern + QStringLiteral("y")};
        for (const QString& entry : entries) {
            SCOPED_TRACE(entry.toStdString());
            WindowHarness h;
            h.window.addressBox->setText(entry);
            AddressIntake(*h.window.addressBox, h.queue, h.messages, h.statusList);
            ASSERT_EQ(h.messages.shown.size(), 1);
            EXPECT_EQ(h.messages.shown[0].text, rule.refusal);
            EXPECT_EQ(h.messages.shown[0].title, QStringLiteral("提示"));
            EXPECT_EQ(h.messages.shown[0].icon, MessageIcon::None);
            // A refused entry stays in the box unchanged, and nothing is queued.
            EXPECT_EQ(h.window.addressBox->text(), entry);
            EXPECT_EQ(h.queue.count(), 0);
        }
    }
}

}  // namespace
}  // namespace quenda
