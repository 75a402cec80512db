// The vendor's version file as it comes over the wire, in GBK.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "app/version_file.h"
#include "fuzz/fuzz_check.h"
#include "platform/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = quenda::DecodeGbk(body);
    const quenda::VersionFileVerdict verdict = quenda::ReadVersionFile(text);
    // Ties NoReply to emptiness both ways. An empty decoded text must give NoReply, and any
    // non-empty text, whatever it holds, must give some other verdict.
    FUZZ_CHECK((verdict == quenda::VersionFileVerdict::NoReply) == text.isEmpty(),
               "only an empty reply counts as none");
    return 0;
}
