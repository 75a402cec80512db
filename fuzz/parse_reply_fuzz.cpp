// The parsing service's reply: any bytes, either declared encoding.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "engine/parse_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the Content-Type the reply came with.
    const QByteArray contentType = (data[0] & 1) ? QByteArrayLiteral("text/html; charset=UTF-8")
                                                 : QByteArrayLiteral("text/html");
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const quenda::ClipInfo info = quenda::ExtractClipInfo(reply, contentType);
    (void)info;
    return 0;
}
