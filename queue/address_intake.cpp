#include "queue/address_intake.h"

#include <QLineEdit>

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

}  // namespace quenda
