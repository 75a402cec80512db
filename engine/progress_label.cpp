/*
 * Formats the download label's text from whole kilobyte counts and a percentage, with the same gap
 * of eleven spaces between fields.
 */
#include "engine/progress_label.h"

namespace quenda {

namespace {
const QString kGap = QString(11, QLatin1Char(' '));
}

QString ProgressLabelText(qint64 speedKb, qint64 amountKb, double percent)
{
    return QStringLiteral(" 下载速度：") + QString::number(speedKb) + QStringLiteral("KB") + kGap +
           QStringLiteral("已经下载：") + QString::number(amountKb) + QStringLiteral("KB") + kGap +
           QStringLiteral("进度：") + QString::number(percent) + QStringLiteral("%");
}

QString CompletedLabelText(qint64 amountKb)
{
    // Speed and progress are fixed at 0KB and 100%; only the amount received changes.
    return QStringLiteral("下载速度：0KB") + kGap + QStringLiteral("已经下载：") +
           QString::number(amountKb) + QStringLiteral("KB") + kGap + QStringLiteral("进度：100%");
}

}  // namespace quenda
