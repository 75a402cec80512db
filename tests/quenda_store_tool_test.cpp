/*
 * Runs the built quenda-store command-line tool as a child process and checks what its create,
 * add, list and unmark commands print, the exit codes they return and the file they leave behind.
 * RunTool is the only way the tests reach the tool. It feeds standard input, waits for the tool to
 * exit and returns the exit code with the decoded output. Listing builds the exact text `list`
 * should print, so each check compares whole output. MarkAddresses sets marks directly through
 * SqliteQueueStore, because no command used here sets a mark. Each test works inside its own
 * temporary directory.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store/sqlite_queue_store.h"

namespace {

// Outcome of one tool run. RunTool returns the default value (exit code -1, empty texts) after a
// failure it has already reported with ADD_FAILURE.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun RunTool(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QString::fromUtf8(QUENDA_BUILD_DIR "/quenda-store"), arguments);
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "quenda-store did not start: " << process.errorString().toStdString();
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    // A crash counts as a failure even when the exit code looks fine. The kill and the wait keep a
    // hung child from outliving the test.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "quenda-store did not finish normally";
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// contents.
QByteArray Contents(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void WriteFile(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    // Inside this void helper, ASSERT_TRUE returns only from the helper; the calling test keeps
    // running.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// What `list` prints for records holding these addresses, with these marks
// (none: every record unmarked).
QString Listing(const QStringList& addresses, const QList<int>& marks = {})
{
    QString text;
    for (int i = 0; i < addresses.size(); ++i) {
        // A missing mark defaults to 0 through value(i, 0). For example, addresses {x, y} with
        // marks {1} give "1\t1\tx\n2\t0\ty\n".
        text += QString::number(i + 1) + QLatin1Char('\t') + QString::number(marks.value(i, 0)) +
                QLatin1Char('\t') + addresses[i] + QLatin1Char('\n');
    }
    return text;
}

// As the program marks finished entries: each address marks its first
// record still unmarked.
void MarkAddresses(const QString& file, const QStringList& addresses)
{
    quenda::SqliteQueueStore store;
    ASSERT_EQ(store.open(file), quenda::QueueStore::OpenResult::Opened) << store.lastError().toStdString();
    // When an address appears twice, naming it twice marks its first record and then its second,
    // as with records 1 and 3 below.
    for (const QString& address : addresses)
        ASSERT_EQ(store.markFirstUnmarked(address), quenda::QueueStore::MarkResult::Marked) << address.toStdString();
}

class QuendaStoreToolTest : public ::testing::Test {
protected:
    // Each test gets a fresh directory, and QTemporaryDir removes it when the fixture is
    // destroyed.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(QuendaStoreToolTest, CreateAddAndListRoundTrip)
{
    // The Chinese characters and the space in the name check that the tool takes a path that is
    // not plain ASCII.
    const QString file = path(QStringLiteral("队列 max.edb"));
    ToolRun run = RunTool({QStringLiteral("create"), file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    run = RunTool({QStringLiteral("list"), file});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QString());

    // Each argument after the file becomes one record, stored verbatim: the surrounding spaces are
    // kept and the empty argument becomes an empty record.
    run = RunTool({QStringLiteral("add"), file, QStringLiteral("http://v.example.com/视频/中文.html"),
                   QStringLiteral(" with spaces "), QString()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // With "-", addresses come from standard input. The CR is dropped and the blank line becomes
    // an empty record. These three records are appended after the first three, so they list as
    // numbers 4 to 6.
    run = RunTool({QStringLiteral("add"), file, QStringLiteral("-")}, "http://v.example.com/标题\r\n\nlast\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    run = RunTool({QStringLiteral("list"), file});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, Listing({QStringLiteral("http://v.example.com/视频/中文.html"),
                                QStringLiteral(" with spaces "), QString(),
                                QStringLiteral("http://v.example.com/标题"), QString(),
                                QStringLiteral("last")}));
}

TEST_F(QuendaStoreToolTest, StandardInputGivesOneAddressPerLine)
{
    struct Case {
        const char* name;
        QByteArray input;
        QStringList addresses;
    };
    // Lines split on LF and lose one trailing CR. A final newline ends the last line without
    // adding an empty one, so "a\n\n" gives two records. Tabs and spaces are kept, and empty input
    // adds nothing yet still exits 0.
    const Case cases[] = {
        {"final newline", "a\nb\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {"no final newline", "a\nb", {QStringLiteral("a"), QStringLiteral("b")}},
        {"crlf and an empty line", "a\r\n\r\nb\r\n", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"empty line at the end", "a\n\n", {QStringLiteral("a"), QString()}},
        {"spaces kept", " a \t\n", {QStringLiteral(" a \t")}},
        {"only a newline", "\n", {QString()}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name) + QStringLiteral(".edb"));
        // No create runs first: add on a path that does not exist yet makes the store.
        ToolRun run = RunTool({QStringLiteral("add"), file, QStringLiteral("-")}, c.input);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        run = RunTool({QStringLiteral("list"), file});
        EXPECT_EQ(run.out, Listing(c.addresses));
    }
}

TEST_F(QuendaStoreToolTest, UnmarkClearsTheGivenAddressesOrEveryRecordAndSaysHowMany)
{
    const QString file = path(QStringLiteral("max.edb"));
    const QStringList addresses = {QStringLiteral("http://a/1"), QStringLiteral("http://b/2"),
                                   QStringLiteral("http://a/1"), QStringLiteral("http://c/3"),
                                   QStringLiteral("http://d/4")};
    ToolRun run = RunTool(QStringList{QStringLiteral("add"), file} + addresses);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Records 1 to 4.
    MarkAddresses(file, {addresses[0], addresses[1], addresses[2], addresses[3]});

    struct Step {
        const char* name;
        QStringList addresses;
        QString said;
        QList<int> marksAfter;
    };
    const Step steps[] = {
        {"both records of one address", {QStringLiteral("http://a/1")}, QStringLiteral("2 records unmarked\n"),
         {0, 1, 0, 1, 0}},
        {"already clear, unknown, or not byte for byte",
         {QStringLiteral("http://a/1"), QStringLiteral("http://x/9"), QStringLiteral("HTTP://B/2"),
          QStringLiteral("http://d/4")},
         QStringLiteral("0 records unmarked\n"), {0, 1, 0, 1, 0}},
        {"one", {QStringLiteral("http://b/2"), QStringLiteral("http://b/2")}, QStringLiteral("1 record unmarked\n"),
         {0, 0, 0, 1, 0}},
        {"every record", {}, QStringLiteral("1 record unmarked\n"), {0, 0, 0, 0, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        run = RunTool(QStringList{QStringLiteral("unmark"), file} + step.addresses);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, step.said);
        run = RunTool({QStringLiteral("list"), file});
        EXPECT_EQ(run.out, Listing(addresses, step.marksAfter));
    }

    // Records 1 and 5.
    MarkAddresses(file, {addresses[0], addresses[4]});
    // After re-marking records 1 and 5, unmark with no address clears both and says 2.
    run = RunTool({QStringLiteral("unmark"), file});
    EXPECT_EQ(run.out, QStringLiteral("2 records unmarked\n"));
    EXPECT_EQ(RunTool({QStringLiteral("list"), file}).out, Listing(addresses));
}

TEST_F(QuendaStoreToolTest, CreateRefusesAnExistingFile)
{
    const QString file = path(QStringLiteral("max.edb"));
    // Create must refuse before touching the file: the error names the path and the bytes stay
    // "precious".
    WriteFile(file, "precious");
    const ToolRun run = RunTool({QStringLiteral("create"), file});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err, QStringLiteral("quenda-store: %1 already exists\n").arg(file));
    EXPECT_EQ(Contents(file), QByteArray("precious"));
}

TEST_F(QuendaStoreToolTest, CorruptFileIsReportedAndLeftAlone)
{
    const QString file = path(QStringLiteral("max.edb"));
    const QByteArray garbage = QByteArray("not a database at all ").repeated(200);
    WriteFile(file, garbage);
    // Every command fails on the garbage file, add included, and none writes output, recreates the
    // store or changes its bytes.
    for (const QStringList& arguments : {QStringList{QStringLiteral("list"), file},
                                         QStringList{QStringLiteral("add"), file, QStringLiteral("a")},
                                         QStringList{QStringLiteral("unmark"), file}}) {
        SCOPED_TRACE(arguments.first().toStdString());
        const ToolRun run = RunTool(arguments);
        EXPECT_NE(run.exitCode, 0);
        // The rest of the row is SQLite's own wording.
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("quenda-store: not a queue store: "))) << run.err.toStdString();
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(Contents(file), garbage);
    }
}

TEST_F(QuendaStoreToolTest, FailedAddLeavesNoNewFile)
{
    const QString file = path(QStringLiteral("max.edb"));
    // The second line is not UTF-8. The whole add fails, so even the valid first line is not kept,
    // and the store it would have created does not exist afterward.
    ToolRun run = RunTool({QStringLiteral("add"), file, QStringLiteral("-")}, "ok\n\xff\xfe broken\n");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err, QStringLiteral("quenda-store: standard input is not UTF-8 text\n"));
    EXPECT_FALSE(QFileInfo::exists(file));

    // List on a missing store fails instead of creating an empty one.
    run = RunTool({QStringLiteral("list"), file});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(run.err.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file)) << "list created the store";
}

TEST_F(QuendaStoreToolTest, WrongArgumentsPrintUsage)
{
    const QString file = path(QStringLiteral("max.edb"));
    const QStringList cases[] = {
        {},
        {QStringLiteral("create")},
        {QStringLiteral("create"), file, file},
        {QStringLiteral("add"), file},
        {QStringLiteral("list")},
        {QStringLiteral("unmark")},
        {QStringLiteral("remove"), file},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QStringLiteral("usage"))) << run.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(file));
}

}  // namespace
