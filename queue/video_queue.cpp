#include "queue/video_queue.h"

#include <QGroupBox>
#include <QTreeWidget>

#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/program_exit.h"
#include "store/queue_store.h"

namespace quenda {

namespace {
const QString kStoreFile = QStringLiteral("max.edb");
constexpr int kAddressField = 1;
constexpr int kDownloadedField = 3;

// Only the number 1, as markDownloaded writes it, is a mark; anything else a
// store may hold there leaves the entry to be run.
bool IsMarked(const QVariant& field)
{
    switch (field.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return field.toDouble() == 1.0;
    default:
        return false;
    }
}

}  // namespace

VideoQueue::VideoQueue(QTreeWidget& list, QGroupBox& caption, RecordDatabase& store,
                       MessageBoxes& messages, ProgramExit& programExit)
    : list_(list), caption_(caption), store_(store), messages_(messages), programExit_(programExit)
{
}

bool VideoQueue::load()
{
    if (!FileExists(kStoreFile)) {
        messages_.show(QStringLiteral("数据库max文件不存在！"), QStringLiteral("错误提示"),
                       MessageIcon::Error);
        programExit_.end();
        return false;
    }
    if (!store_.open(kStoreFile)) {
        messages_.show(QStringLiteral("数据库max文件已损坏！"), QStringLiteral("错误提示"),
                       MessageIcon::Error);
        programExit_.end();
        return false;
    }
    store_.goTo(1);
    const qint64 records = store_.recordCount();
    // Revealing each row as it comes would lay the list out once per record;
    // the last row is revealed once at the end, which shows the same.
    list_.setUpdatesEnabled(false);
    for (qint64 i = 1; i <= records; ++i) {
        // A marked entry's finished file is in place already: running it
        // again would only make a second copy beside it.
        if (!IsMarked(store_.readField(kDownloadedField))) {
            AddRow(store_.readField(kAddressField).toString());
            caption_.setTitle(QStringLiteral("视频地址（剩余") + QString::number(count()) +
                              QStringLiteral("个）"));
        }
        store_.skip(1);
    }
    list_.setUpdatesEnabled(true);
    revealRow(count() - 1);
    return true;
}

int VideoQueue::count() const
{
    return list_.topLevelItemCount();
}

QString VideoQueue::headAddress() const
{
    const QTreeWidgetItem* head = list_.topLevelItem(0);
    return head != nullptr ? head->text(1) : QString();
}

namespace {
// Set on the rows the address box added: their text is fully percent-encoded.
constexpr int kAddedByBoxRole = Qt::UserRole + 1;
}  // namespace

QString VideoQueue::headShownAddress() const
{
    const QTreeWidgetItem* head = list_.topLevelItem(0);
    if (head == nullptr)
        return {};
    if (!head->data(1, kAddedByBoxRole).toBool())
        return head->text(1);
    return QString::fromUtf8(QByteArray::fromPercentEncoding(head->text(1).toLatin1()));
}

void VideoQueue::revealRow(int row)
{
    if (QTreeWidgetItem* item = list_.topLevelItem(row))
        list_.scrollToItem(item);
}

void VideoQueue::append(const QString& address)
{
    AddRow(address);
    list_.topLevelItem(count() - 1)->setData(1, kAddedByBoxRole, true);
    revealRow(count() - 1);
}

void VideoQueue::AddRow(const QString& address)
{
    auto* row = new QTreeWidgetItem(&list_);
    row->setText(0, QString::number(count()));
    row->setText(1, address);
}

void VideoQueue::markDownloaded()
{
    markDownloaded(headAddress());
}

void VideoQueue::markDownloaded(const QString& address)
{
    // An address stored twice was loaded twice; each finished run marks one
    // more of its records, or the later one would be run again at every load.
    store_.goTo(1);
    while (store_.findFromCurrent(QStringLiteral("dz"), address)) {
        if (!IsMarked(store_.readField(kDownloadedField))) {
            store_.writeField(kDownloadedField, 1);
            return;
        }
        store_.skip(1);
    }
}

void VideoQueue::dropHead()
{
    delete list_.takeTopLevelItem(0);
}

void VideoQueue::close()
{
    store_.close();
}

}  // namespace quenda
