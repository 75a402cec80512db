// What a user may type or paste into the address box: the refusal filter and
// the percent-encoding of what passes.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "queue/percent_encoding.h"
#include "queue/unsupported_sites.h"

namespace {

// Looks for the first table row whose refusal text equals the given one, and answers whether the
// entry holds that row's pattern. A later row with the same refusal text is never consulted. A
// refusal that matches no row counts as not coming from the table.
bool IsRefusalOfARuleIn(const QString& refusal, const QString& entry)
{
    for (const quenda::UnsupportedSite& site : quenda::UnsupportedSiteTable()) {
        if (site.refusal == refusal)
            return entry.contains(site.pattern);
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString entry = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const QString refusal = quenda::FindRefusal(entry);
    FUZZ_CHECK(refusal.isEmpty() || IsRefusalOfARuleIn(refusal, entry),
               "a refusal names a site whose pattern the entry holds");

    const QByteArray utf8 = entry.toUtf8();
    const QString encoded = quenda::PercentEncodeUtf8(entry);
    // Each UTF-8 byte must become exactly three characters. For example, "é" is two UTF-8 bytes
    // and so six characters, which the loop below expects as percent, hex digit, hex digit, twice.
    FUZZ_CHECK(encoded.size() == 3 * utf8.size(), "every byte becomes three characters");
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const QChar c = encoded[i];
        if (i % 3 == 0)
            FUZZ_CHECK(c == QLatin1Char('%'), "each byte starts with %");
        else
            FUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('F')),
                       "upper-case hex digits");
    }
    FUZZ_CHECK(QByteArray::fromPercentEncoding(encoded.toLatin1()) == utf8,
               "the encoding gives back the UTF-8 bytes");
    return 0;
}
