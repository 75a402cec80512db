#pragma once

#include <QString>

namespace quenda {

// " 下载速度：S KB ... 已经下载：D KB ... 进度：P%", kilobytes as whole numbers and
// the percentage in the default text form of a real number (50, 12.5).
QString ProgressLabelText(qint64 speedKb, qint64 amountKb, double percent);
// The line shown when a download has completed; it has no leading space.
QString CompletedLabelText(qint64 amountKb);

}  // namespace quenda
