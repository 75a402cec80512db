#include "queue/address_intake.h"

#include <QLineEdit>
#include <QStringList>

#include "platform/message_box.h"
#include "queue/percent_encoding.h"
#include "queue/unsupported_sites.h"
#include "queue/video_queue.h"

namespace quenda {

void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages)
{
    const QString title = QStringLiteral("提示");
    const QString refusal = FindRefusal(entryBox.text());
    if (!refusal.isEmpty()) {
        messages.show(refusal, title, MessageIcon::None);
        return;
    }
    entryBox.setText(QString(entryBox.text()).remove(QLatin1Char(' ')));
    if (entryBox.text().isEmpty()) {
        messages.show(QStringLiteral("频道地址不能为空！"), title, MessageIcon::None);
        return;
    }
    queue.append(PercentEncodeUtf8(entryBox.text()));
    entryBox.clear();
}

void AddressLinesIntake(const QStringList& lines, VideoQueue& queue, MessageBoxes& messages)
{
    QStringList refused;
    for (const QString& line : lines) {
        const QString refusal = FindRefusal(line);
        if (!refusal.isEmpty()) {
            refused << line + QStringLiteral("：") + refusal;
            continue;
        }
        const QString address = QString(line).remove(QLatin1Char(' '));
        if (address.isEmpty())
            continue;  // a line of spaces is an empty line of the list
        queue.append(PercentEncodeUtf8(address));
    }
    if (!refused.isEmpty()) {
        messages.show(QStringLiteral("以下地址未能添加：\n") + refused.join(QLatin1Char('\n')),
                      QStringLiteral("提示"), MessageIcon::None);
    }
}

}  // namespace quenda
