#include "app/address_box_intake.h"

#include <QLineEdit>

#include "platform/message_box.h"
#include "queue/address_intake.h"
#include "queue/percent_encoding.h"
#include "queue/video_queue.h"

namespace quenda {

void AddressIntake(QLineEdit& entryBox, VideoQueue& queue, MessageBoxes& messages)
{
    const QString title = QStringLiteral("提示");
    const TypedAddress typed = JudgeTypedAddress(entryBox.text());
    if (typed.verdict == TypedAddress::Verdict::Refused) {
        messages.show(typed.refusal, title, MessageIcon::None);
        return;
    }
    entryBox.setText(typed.withoutSpaces);
    if (typed.verdict == TypedAddress::Verdict::Empty) {
        messages.show(QStringLiteral("频道地址不能为空！"), title, MessageIcon::None);
        return;
    }
    queue.appendTyped(PercentEncodeUtf8(typed.withoutSpaces));
    entryBox.clear();
}

void AddressLinesIntake(const QStringList& lines, VideoQueue& queue, MessageBoxes& messages)
{
    const QStringList refused = QueueAddressLines(lines, queue);
    if (!refused.isEmpty()) {
        messages.show(QStringLiteral("以下地址未能添加：\n") + refused.join(QLatin1Char('\n')),
                      QStringLiteral("提示"), MessageIcon::None);
    }
}

}  // namespace quenda
