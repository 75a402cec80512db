// site.ini as it may lie on disk: any bytes, opened with the build's key and
// with another one.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "platform/site_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray sealed(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& key : {QByteArrayLiteral("key"), QByteArray()}) {
        const auto text = quenda::OpenSiteConfig(sealed, key);
        (void)text;
    }
    return 0;
}
