#include "platform/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <functional>

namespace quenda {

namespace {

// The outside world's "GBK" is in practice code page 936 with the odd GB18030
// four-byte character (emoji and rare ideographs in clip titles). Texts are
// therefore read and written as GBK first; only what GBK cannot express goes
// through GB18030. That keeps GBK texts byte-identical to what a code page
// 936 reader expects (the euro sign stays 0x80) while nothing is lost.
constexpr const char* kGbk = "GBK";
constexpr const char* kGb18030 = "GB18030";
constexpr const char* kUtf8 = "UTF-8";

class Iconv {
public:
    Iconv(const char* from, const char* to) : handle_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (isOpen())
            iconv_close(handle_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool isOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return handle_; }

private:
    iconv_t handle_;
};

// Called where the converter stops at bytes it cannot take; appends what it
// can make of them and answers how many input bytes it used (0: none).
using RepairFn = std::function<qsizetype(const char* rest, qsizetype restSize, QByteArray& out)>;

// Appends to `out`, growing it whenever the converter runs out of room.
// Bytes that neither the converter nor `repair` can take are skipped one at a
// time, so the conversion never fails as a whole.
QByteArray Convert(iconv_t cd, const QByteArray& bytes, const RepairFn& repair)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    QByteArray out;
    out.resize(bytes.size() + 32);
    qsizetype written = 0;

    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    for (;;) {
        // Once the input is used up, a call without input flushes any
        // pending shift state.
        const bool flushing = inLeft == 0;
        char* outPtr = out.data() + written;
        size_t outLeft = static_cast<size_t>(out.size() - written);
        const size_t result = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                       : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        written = outPtr - out.data();
        if (result != static_cast<size_t>(-1)) {
            if (flushing)
                break;
            continue;
        }
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (flushing || (error != EILSEQ && error != EINVAL))
            break;
        out.truncate(written);
        qsizetype used = repair ? repair(in, static_cast<qsizetype>(inLeft), out) : 0;
        if (used <= 0)
            used = 1;
        written = out.size();
        out.resize(written + static_cast<qsizetype>(inLeft) + 32);
        in += used;
        inLeft -= static_cast<size_t>(used);
    }
    out.truncate(written);
    return out;
}

// Converts exactly `size` bytes as one piece, or nothing at all.
bool ConvertWhole(iconv_t cd, const char* bytes, qsizetype size, QByteArray& out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* in = const_cast<char*>(bytes);
    size_t inLeft = static_cast<size_t>(size);
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return false;
    out.append(buffer, outPtr - buffer);
    return true;
}

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray byte.
qsizetype Utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

QByteArray ConvertEncoding(const QByteArray& bytes, const char* from, const char* to)
{
    const Iconv converter(from, to);
    if (!converter.isOpen())
        return {};
    return Convert(converter.handle(), bytes, nullptr);
}

QString DecodeGbk(const QByteArray& bytes)
{
    const Iconv gbk(kGbk, kUtf8);
    if (!gbk.isOpen())
        return {};
    const Iconv gb18030(kGb18030, kUtf8);
    // GBK's two-byte codes are GB18030's too, so only a four-byte character
    // (or a two-byte code GBK leaves unassigned) reaches this point.
    const RepairFn readGb18030 = [&](const char* rest, qsizetype restSize, QByteArray& out) {
        if (!gb18030.isOpen())
            return qsizetype{0};
        for (const qsizetype length : {qsizetype{2}, qsizetype{4}}) {
            if (length <= restSize && ConvertWhole(gb18030.handle(), rest, length, out))
                return length;
        }
        return qsizetype{0};
    };
    return QString::fromUtf8(Convert(gbk.handle(), bytes, readGb18030));
}

QByteArray EncodeGbk(const QString& text)
{
    const Iconv gbk(kUtf8, kGbk);
    if (!gbk.isOpen())
        return {};
    const Iconv gb18030(kUtf8, kGb18030);
    // A character GBK cannot hold is written in its GB18030 four-byte form, so
    // DecodeGbk gives it back; a strict GBK reader sees an invalid sequence
    // there rather than some other character.
    const RepairFn writeGb18030 = [&](const char* rest, qsizetype restSize, QByteArray& out) {
        const qsizetype length = Utf8SequenceLength(static_cast<unsigned char>(rest[0]));
        if (!gb18030.isOpen() || length > restSize
            || !ConvertWhole(gb18030.handle(), rest, length, out))
            return qsizetype{0};
        return length;
    };
    return Convert(gbk.handle(), text.toUtf8(), writeGb18030);
}

}  // namespace quenda
