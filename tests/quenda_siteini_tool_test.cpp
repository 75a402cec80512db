/*
 * Runs the quenda-siteini tool from the build folder as a separate process to write and read
 * site.ini files in a temporary folder, then checks its exit codes and output. Each run's
 * environment drops QUENDA_SITE_KEY unless a key is passed. SetUp reads the default key through
 * Settings::FromEnvironment with the variable cleared, and TearDown puts back any value the test
 * process had. The tests cover round trips, OpenSiteConfig reading the tool's file, which key can
 * read a file, refusal of a star in either field, a refused write keeping the old file, unusable
 * files and usage errors.
 */
#include "platform/site_config.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace quenda {
namespace {

const QByteArray kOtherKey = "Other12345";

// exitCode stays -1 and both outputs stay empty when the tool did not finish normally.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class SiteIniToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        // The tool and this process must agree on the default key.
        if (qEnvironmentVariableIsSet("QUENDA_SITE_KEY"))
            savedKey_ = qgetenv("QUENDA_SITE_KEY");
        // The variable is cleared before reading Settings so that defaultKey_ is the value with no
        // variable set, whatever the calling environment held.
        qunsetenv("QUENDA_SITE_KEY");
        defaultKey_ = Settings::FromEnvironment().siteKey;
    }

    void TearDown() override
    {
        // savedKey_ is set only when the variable existed. A variable that was absent stays
        // absent, and one that was set to an empty value comes back empty.
        if (savedKey_)
            qputenv("QUENDA_SITE_KEY", *savedKey_);
    }

    // Runs the tool; `key`, when given, is its QUENDA_SITE_KEY. No run may
    // show a key text.
    ToolRun Run(const QStringList& arguments, const QByteArray& key = QByteArray())
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QUENDA_SITE_KEY"));
        // An empty key means the variable is left out entirely rather than set to an empty value.
        if (!key.isEmpty())
            environment.insert(QStringLiteral("QUENDA_SITE_KEY"), QString::fromLatin1(key));
        process.setProcessEnvironment(environment);
        // QUENDA_BUILD_DIR is a string macro joined to the tool's name by literal concatenation at
        // compile time.
        process.start(QStringLiteral(QUENDA_BUILD_DIR "/quenda-siteini"), arguments);
        ToolRun run;
        // A crash and a hang longer than 60 seconds both fail the test and return the default
        // ToolRun.
        if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "quenda-siteini did not finish normally";
            return run;
        }
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        for (const QByteArray& output : {run.out, run.err}) {
            EXPECT_FALSE(output.contains(defaultKey_)) << output.toStdString();
            EXPECT_FALSE(output.contains(kOtherKey)) << output.toStdString();
        }
        return run;
    }

    QString FilePath(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }

    // Builds the two argument forms, "write FILE NAME CODE" and "read FILE", which the usage test
    // then varies.
    static QStringList Write(const QString& file, const QString& name, const QString& code)
    {
        return {QStringLiteral("write"), file, name, code};
    }

    static QStringList Read(const QString& file) { return {QStringLiteral("read"), file}; }

    QTemporaryDir folder_;
    QByteArray defaultKey_;

private:
    std::optional<QByteArray> savedKey_;
};

TEST_F(SiteIniToolTest, WrittenFileReadsBack)
{
    const struct {
        const char* name;
        const char* code;
    } cases[] = {
        {"演示", "D01"},
        {"", ""},
        {"Name with spaces", "a-b_c"},
    };
    const QString file = FilePath("site.ini");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolRun written =
            Run(Write(file, QString::fromUtf8(row.name), QString::fromUtf8(row.code)));
        EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
        EXPECT_TRUE(written.out.isEmpty());

        const ToolRun read = Run(Read(file));
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        // read prints NAME*CODE and a newline. The empty row gives just "*\n", and "演示"/"D01"
        // gives "演示*D01\n".
        EXPECT_EQ(read.out.toStdString(), std::string(row.name) + "*" + row.code + "\n");
    }
}

TEST_F(SiteIniToolTest, ProgramOpensWhatTheToolWrote)
{
    const QString file = FilePath("site.ini");
    ASSERT_EQ(Run(Write(file, QStringLiteral("演示"), QStringLiteral("D01"))).exitCode, 0);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // OpenSiteConfig takes the raw file bytes and the default key, and must give the same
    // NAME*CODE text that the tool's read prints.
    EXPECT_EQ(OpenSiteConfig(written.readAll(), defaultKey_), QStringLiteral("演示*D01"));
    // Nothing else is left beside it.
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), QStringList{QStringLiteral("site.ini")});
}

TEST_F(SiteIniToolTest, KeySettingDecidesWhoCanRead)
{
    const QString file = FilePath("site.ini");
    ASSERT_EQ(Run(Write(file, QStringLiteral("演示"), QStringLiteral("D01"))).exitCode, 0);

    // Reading a file written under the default key with kOtherKey must fail, with an error message
    // and nothing on standard output.
    const ToolRun otherKey = Run(Read(file), kOtherKey);
    EXPECT_NE(otherKey.exitCode, 0);
    EXPECT_TRUE(otherKey.out.isEmpty());
    EXPECT_FALSE(otherKey.err.isEmpty());

    // A rewrite under kOtherKey changes which key can read the file: kOtherKey now reads it and
    // the default key no longer does.
    ASSERT_EQ(Run(Write(file, QStringLiteral("演示"), QStringLiteral("D02")), kOtherKey).exitCode, 0);
    EXPECT_EQ(Run(Read(file), kOtherKey).out, QByteArray("演示*D02\n"));
    EXPECT_NE(Run(Read(file)).exitCode, 0);
}

TEST_F(SiteIniToolTest, RefusesAStarInEitherField)
{
    const QString file = FilePath("site.ini");
    // A star splits the two fields, so a star anywhere in either field is refused, even a lone
    // star with an empty code. The missing file shows that nothing was written.
    for (const QStringList& arguments :
         {Write(file, QStringLiteral("演*示"), QStringLiteral("D01")),
          Write(file, QStringLiteral("演示"), QStringLiteral("D*01")),
          Write(file, QStringLiteral("*"), QString())}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, QByteArray("quenda-siteini: NAME and CODE must not contain \"*\": it separates "
                                      "the two fields of site.ini\n"));
        EXPECT_FALSE(QFile::exists(file));
    }
}

TEST_F(SiteIniToolTest, FailedWriteLeavesTheOldFile)
{
    const QString file = FilePath("site.ini");
    ASSERT_EQ(Run(Write(file, QStringLiteral("演示"), QStringLiteral("D01"))).exitCode, 0);
    // The write refused for its star must leave the earlier file as it was.
    EXPECT_EQ(Run(Write(file, QStringLiteral("a*b"), QStringLiteral("c"))).exitCode, 1);
    EXPECT_EQ(Run(Read(file)).out, QByteArray("演示*D01\n"));
}

TEST_F(SiteIniToolTest, ReportsFilesItCannotUse)
{
    const QString damaged = FilePath("damaged.ini");
    ASSERT_EQ(Run(Write(damaged, QStringLiteral("演示"), QStringLiteral("D01"))).exitCode, 0);
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Flipping the lowest bit of the last byte damages the content while keeping the file's size.
    bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x01);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"missing file", Read(FilePath("missing.ini"))},
        {"damaged file", Read(damaged)},
        {"folder that does not exist", Write(FilePath("no/such/site.ini"), QStringLiteral("a"),
                                             QStringLiteral("b"))},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ToolRun run = Run(row.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_FALSE(run.err.isEmpty());
    }
}

TEST_F(SiteIniToolTest, WrongArgumentsShowUsage)
{
    const QString file = FilePath("site.ini");
    // No arguments, read without a file or with an extra argument, write without CODE, and an
    // unknown command all give exit code 2. That keeps usage errors apart from the 1 of a failed
    // read or write.
    const QStringList cases[] = {
        {},
        {QStringLiteral("read")},
        {QStringLiteral("read"), file, QStringLiteral("extra")},
        {QStringLiteral("write"), file, QStringLiteral("name")},
        {QStringLiteral("show"), file},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains("usage")) << run.err.toStdString();
    }
    // No usage error may create the file.
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
}  // namespace quenda
