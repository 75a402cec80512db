/*
 * Checks that InstallChineseQtTranslation loads Qt's own qtbase_zh_CN.qm catalogue from the first
 * listed folder that holds a usable copy. Once it is loaded, Qt's built-in texts must change: a
 * message box button and the labels of a line edit's context menu. The fixture deletes every
 * QTranslator that is a direct child of the application object before and after each test, and the
 * table test also clears them after each row. The last test builds the whole Application and
 * expects Chinese button text without an explicit install.
 */
#include "app/qt_translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

#include "app/application.h"
#include "app/qt_message_boxes.h"

namespace quenda {
namespace {

const QString kCatalogueName = QStringLiteral("qtbase_zh_CN.qm");

QString QtCatalogue()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + kCatalogueName;
}

// Shows a message box the way the program does and answers the text of its
// one button, read while the box is up.
QStringList ButtonTextsOfAShownMessageBox()
{
    // show() returns only after the box closes, which returning texts after it relies on. A 10 ms
    // timer therefore finds the visible box, records its buttons and accepts it, and that
    // acceptance ends show().
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&texts, &poll] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible())
                continue;
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            poll.stop();
            box->accept();
        }
    });
    poll.start(10);
    QtMessageBoxes messages;
    messages.show(QStringLiteral("缺少配置文件site.ini"), QStringLiteral("错误提示"), MessageIcon::None);
    return texts;
}

QStringList ContextMenuTexts()
{
    // Labels come from a QLineEdit's standard context menu, with separators dropped so that only
    // labelled actions are compared.
    QLineEdit edit(QStringLiteral("http://example/1"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

// Every test leaves no translator behind, so rows do not see each other's.
class QtTranslationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(QtCatalogue()))
            << QtCatalogue().toStdString() << " is missing: scripts/setup.sh installs qt6-translations-l10n";
        RemoveInstalled();
    }
    void TearDown() override { RemoveInstalled(); }

    static void RemoveInstalled()
    {
        // The translators are copied into a list first, because deleting them changes the children
        // being walked.
        const QList<QTranslator*> translators = qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly);
        for (QTranslator* translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

TEST_F(QtTranslationsTest, QtTextsTurnChineseWhenACatalogueIsFound)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString empty = scratch.filePath(QStringLiteral("empty"));
    const QString ownCopy = scratch.filePath(QStringLiteral("program/translations"));
    const QString damaged = scratch.filePath(QStringLiteral("damaged"));
    // Creates three folders: an empty one, one with a real copy under program/translations, and
    // one holding junk under the catalogue's name.
    ASSERT_TRUE(QDir().mkpath(empty) && QDir().mkpath(ownCopy) && QDir().mkpath(damaged));
    ASSERT_TRUE(QFile::copy(QtCatalogue(), ownCopy + QLatin1Char('/') + kCatalogueName));
    QFile junk(damaged + QLatin1Char('/') + kCatalogueName);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a catalogue");
    junk.close();

    // This menu is taken before any install. Rows without a catalogue must still show it, and rows
    // with one must differ from it.
    const QStringList englishMenu = ContextMenuTexts();
    const struct {
        const char* name;
        QStringList folders;
        bool found;
    } cases[] = {
        {"Qt's own folder", {QLibraryInfo::path(QLibraryInfo::TranslationsPath)}, true},
        {"the program folder's copy after an empty folder", {empty, ownCopy}, true},
        {"the program's folders as the program lists them", QtTranslationFolders(scratch.filePath(QStringLiteral("program"))), true},
        {"no catalogue anywhere", {empty}, false},
        {"no folders", {}, false},
        {"a damaged catalogue", {damaged}, false},
        {"a damaged catalogue, then a good one", {damaged, ownCopy}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In these rows the first folder with a loadable catalogue wins and a damaged file is
        // passed over for a later good one. An empty list, or a list of only empty or damaged
        // folders, gives nullptr.
        QTranslator* installed = InstallChineseQtTranslation(c.folders);

        EXPECT_EQ(installed != nullptr, c.found);
        const QStringList menu = ContextMenuTexts();
        if (c.found) {
            EXPECT_EQ(ButtonTextsOfAShownMessageBox(), QStringList{QStringLiteral("确定")});
            EXPECT_TRUE(menu.join(QLatin1Char(' ')).contains(QStringLiteral("复制"))) << menu.join(QStringLiteral(", ")).toStdString();
            EXPECT_NE(menu, englishMenu);
            // A second call keeps the one translator.
            EXPECT_EQ(InstallChineseQtTranslation(c.folders), installed);
        } else {
            EXPECT_EQ(ButtonTextsOfAShownMessageBox(), QStringList{QStringLiteral("OK")});
            EXPECT_EQ(menu, englishMenu);
        }
        RemoveInstalled();
    }
}

TEST_F(QtTranslationsTest, TheProgramStartsWithChineseQtTexts)
{
    // The application's interpreter records stay in a scratch runtime folder.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The old value is restored afterwards. The variable is unset instead if it was empty before.
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    {
        // The braces destroy the Application, after ExitCleanup, before the environment is
        // restored.
        Application application;
        EXPECT_EQ(ButtonTextsOfAShownMessageBox(), QStringList{QStringLiteral("确定")});
        application.ExitCleanup();
    }
    if (previousRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
}

}  // namespace
}  // namespace quenda
