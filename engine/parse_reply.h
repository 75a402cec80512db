#pragma once

#include <QByteArray>
#include <QString>

namespace quenda {

struct ClipInfo {
    QString address;
    QString title;
};

// Takes the clip address and the title out of the parsing service's reply at
// the fixed byte offsets after "var clipurl =" and "document.title = ". A
// missing marker or closing quote gives an empty value. The bytes are GBK
// unless the Content-Type names UTF-8.
ClipInfo ExtractClipInfo(const QByteArray& reply, const QByteArray& contentType);

}  // namespace quenda
