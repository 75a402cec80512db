#include "tests/support/engine_harness.h"

#include <QComboBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace quenda::testing {

namespace {

QString EnterFolder(const QString& folder)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    return previous;
}

}  // namespace

EngineHarness::EngineHarness(Options options)
    : services{messages,
               programExit,
               clock,
               shell,
               options.http != nullptr ? *options.http : scriptedHttp,
               options.download != nullptr ? *options.download : fakeDownload,
               store,
               options.interpreters != nullptr ? *options.interpreters : fakeInterpreters,
               drives,
               Settings{QStringLiteral("vendor.test.invalid"), QStringLiteral("parse.test.invalid"),
                        QByteArrayLiteral("Qk7Rn2Vx9L")},
               QString()},
      log(*window.状态文档, clock),
      queue(*window.视频文档, *window.视频分组框, store, messages, programExit),
      engine{EngineState{},
             window.engineControls(),
             queue, log, services, fragments},
      root_(options.workspace.isEmpty() ? dir.path() : options.workspace),
      previousFolder_(EnterFolder(root_))
{
    services.programFolder = root_;
}

EngineHarness::~EngineHarness()
{
    store.close();
    QDir::setCurrent(previousFolder_);
}

void EngineHarness::LoadQueue(const QStringList& addresses)
{
    QString error;
    ASSERT_TRUE(CreateQueueStore(Path(QStringLiteral("max.edb")), &error)) << error.toStdString();
    ASSERT_TRUE(AppendQueueRecords(Path(QStringLiteral("max.edb")), addresses, &error))
        << error.toStdString();
    ASSERT_TRUE(queue.load());
}

QString EngineHarness::ChooseSaveFolder(const QString& folder)
{
    const QString chosen = folder.isEmpty() ? Path(QStringLiteral("video")) : folder;
    window.保存编辑框->addItem(chosen);
    window.保存编辑框->setCurrentIndex(window.保存编辑框->count() - 1);
    return chosen;
}

QStringList EngineHarness::LogMessages() const
{
    QStringList messages;
    for (int row = 0; row < log.rowCount(); ++row)
        messages << log.message(row);
    return messages;
}

QStringList EngineHarness::QueueAddresses() const
{
    QStringList addresses;
    for (int row = 0; row < window.视频文档->topLevelItemCount(); ++row)
        addresses << window.视频文档->topLevelItem(row)->text(1);
    return addresses;
}

}  // namespace quenda::testing
