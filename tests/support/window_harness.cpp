/*
 * Builds the main window over test doubles inside a temporary folder made current for the
 * harness's life, and wires the status list, queue list and queue to the window's widgets. The
 * helpers write and load a queue file, choose a save folder and read back what the widgets show.
 */
#include "tests/support/window_harness.h"

#include <QComboBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace quenda::testing {

// Members are built in declaration order, so dir, the doubles and store exist before facilities
// refers to them.
WindowHarness::WindowHarness(HttpClient* http)
    : facilities{messages,
                 programExit,
                 shell,
                 http != nullptr ? *http : scriptedHttp,
                 fakeInterpreters,
                 drives,
                 Settings{QStringLiteral("vendor.test.invalid"), QStringLiteral("parse.test.invalid"),
                          QByteArrayLiteral("Qk7Rn2Vx9L")},
                 QString()},
      statusList(*window.statusRows, clock),
      queueList(*window.queueRows, *window.queueGroup),
      queue(store),
      previousFolder_(QDir::currentPath())
{
    QDir::setCurrent(dir.path());
    facilities.programFolder = dir.path();
    // From here on, changes to the queue show up in the queue list.
    queue.setObserver(&queueList);
}

WindowHarness::~WindowHarness()
{
    // The store is closed before the current folder changes back.
    store.close();
    QDir::setCurrent(previousFolder_);
}

void WindowHarness::LoadQueue(const QStringList& addresses)
{
    QString error;
    // A failed ASSERT leaves this function at once, so later steps never run on a missing file.
    ASSERT_TRUE(CreateQueueStore(Path(QStringLiteral("max.edb")), &error)) << error.toStdString();
    ASSERT_TRUE(AppendQueueRecords(Path(QStringLiteral("max.edb")), addresses, &error)) << error.toStdString();
    ASSERT_EQ(queue.load(Path(QStringLiteral("max.edb"))), VideoQueue::LoadResult::Loaded);
}

QString WindowHarness::ChooseSaveFolder(const QString& folder)
{
    const QString chosen = folder.isEmpty() ? Path(QStringLiteral("video")) : folder;
    // Each call appends an entry, even for a folder already offered.
    window.saveFolderBox->addItem(chosen);
    window.saveFolderBox->setCurrentIndex(window.saveFolderBox->count() - 1);
    return chosen;
}

QStringList WindowHarness::LogMessages() const
{
    QStringList messages;
    for (int row = 0; row < statusList.rowCount(); ++row)
        messages << statusList.message(row);
    return messages;
}

QStringList WindowHarness::QueueAddresses() const
{
    QStringList addresses;
    // Column 1 of each top-level row holds the address.
    for (int row = 0; row < window.queueRows->topLevelItemCount(); ++row)
        addresses << window.queueRows->topLevelItem(row)->text(1);
    return addresses;
}

}  // namespace quenda::testing
