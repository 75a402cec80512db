#pragma once

// Reading an HLS clip as a player does, for tests that check what a host
// serves: the variants of a master playlist, the key and IV of a media
// playlist, and whether a segment decrypts to a whole TS table.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda::testing {

struct Variant {
    long long bandwidth = 0;
    std::string path;
};

inline std::string DirectoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// The variants a master playlist names, their URIs resolved against the
// master's own address.
inline std::vector<Variant> Variants(const std::string& master, const std::string& masterPath)
{
    std::vector<Variant> variants;
    const QStringList lines = QString::fromStdString(master).split(u'\n', Qt::SkipEmptyParts);
    const QRegularExpression bandwidth(QStringLiteral("[:,]BANDWIDTH=(\\d+)"));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(QStringLiteral("#EXT-X-STREAM-INF:")))
            continue;
        variants.push_back({bandwidth.match(lines[i]).captured(1).toLongLong(),
                            DirectoryOf(masterPath) + lines[i + 1].trimmed().toStdString()});
    }
    return variants;
}

// What a media playlist with one AES-128 key for every segment says.
struct MediaPlaylist {
    std::string keyUri;
    std::optional<QByteArray> iv;  // none: each segment's media sequence number
    long long firstSequence = 0;
    std::vector<std::string> segments;
};

inline MediaPlaylist ParseMedia(const std::string& text)
{
    MediaPlaylist playlist;
    const QRegularExpression key(
        QStringLiteral("^#EXT-X-KEY:METHOD=AES-128,URI=\"([^\"]+)\"(?:,IV=0x([0-9a-fA-F]{32}))?$"));
    for (const QString& line : QString::fromStdString(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (const QRegularExpressionMatch match = key.match(line); match.hasMatch()) {
            playlist.keyUri = match.captured(1).toStdString();
            if (match.hasCaptured(2))
                playlist.iv = QByteArray::fromHex(match.captured(2).toLatin1());
        } else if (line.startsWith(QStringLiteral("#EXT-X-MEDIA-SEQUENCE:"))) {
            playlist.firstSequence = line.section(u':', 1).toLongLong();
        } else if (!line.startsWith(u'#')) {
            playlist.segments.push_back(line.trimmed().toStdString());
        }
    }
    return playlist;
}

// The IV of a key tag without one: the sequence number, 16 bytes big-endian.
inline QByteArray SequenceIv(long long sequence)
{
    QByteArray iv(16, '\0');
    for (int i = 15; i >= 8; --i, sequence >>= 8)
        iv[i] = char(sequence & 0xff);
    return iv;
}

// The start of an AES-128-CBC body, decrypted; empty when that failed.
inline QByteArray DecryptStart(const std::string& body, const std::string& key, const QByteArray& iv)
{
    constexpr int kBytes = 192;  // a whole TS packet, in whole blocks
    if (body.size() < std::size_t(kBytes) || key.size() != 16 || iv.size() != 16)
        return {};
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray plain(kBytes, '\0');
    int written = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.constData());
    if (!EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0) ||
        !EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                           reinterpret_cast<const unsigned char*>(body.data()), kBytes) ||
        written != kBytes)
        return {};
    return plain;
}

// MPEG-2's CRC-32 over a section, its own CRC included: 0 when whole.
inline quint32 SectionCrc(const unsigned char* data, int size)
{
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < size; ++i) {
        crc ^= quint32(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// A segment starts with a table of the stream (ffmpeg's first is the
// service table) whose CRC holds: the first block, the one a wrong IV spoils,
// came out right. (ffmpeg plays a segment with a spoilt first block on, so
// playing it proves nothing of the IV.)
inline bool StartsWithWholeTable(const QByteArray& plain)
{
    const auto* packet = reinterpret_cast<const unsigned char*>(plain.constData());
    if (plain.size() < 188 || packet[0] != 0x47 || !(packet[1] & 0x40))
        return false;
    int at = 4;
    if (packet[3] & 0x20)
        at += 1 + packet[4];
    if (!(packet[3] & 0x10) || at >= 188)
        return false;
    at += 1 + packet[at];  // the pointer field
    // A section with the long form ends in a CRC.
    if (at + 3 > 188 || !(packet[at + 1] & 0x80))
        return false;
    const int length = ((packet[at + 1] & 0x0f) << 8) | packet[at + 2];
    return at + 3 + length <= 188 && SectionCrc(packet + at, 3 + length) == 0;
}

}  // namespace quenda::testing
