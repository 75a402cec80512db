// Clip titles as they may come out of a reply, lone surrogates included:
// whatever the title, the name is one ordinary entry of the save folder.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "postproc/safe_file_name.h"

namespace {

void CheckName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    FUZZ_CHECK(!bytes.isEmpty(), "the name is not empty");
    FUZZ_CHECK(bytes.size() <= 255, "the name fits in 255 bytes of UTF-8");
    FUZZ_CHECK(!bytes.contains('/'), "no slash");
    FUZZ_CHECK(!bytes.contains('\0'), "no NUL");
    FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."), "never . or ..");
    FUZZ_CHECK(!name.startsWith(QLatin1Char('.')), "no leading dot");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The bytes as UTF-16 code units reach every QString, broken pairs too.
    const QString title = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2));
    CheckName(quenda::SafeFileName(title, QStringLiteral(".flv")));
    CheckName(quenda::SafeFileName(title, QStringLiteral(" (2).flv")));

    const QString fromUtf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckName(quenda::SafeFileName(fromUtf8, QStringLiteral(".flv")));
    return 0;
}
