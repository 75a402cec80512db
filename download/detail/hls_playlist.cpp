/*
 * Parses HLS playlist text line by line into an HlsPlaylist: either a master playlist's variants
 * or a media playlist's parts with their key indices, IVs and a refusal. Parser carries state from
 * tags to the address line they describe: a pending variant, duration, byte range, current key and
 * pending init section. Tag lines only set that state, and each address line consumes it. After
 * the last line, parse decides between master and media and settles the refusal. BestVariant then
 * picks the variant a download follows.
 */
#include "download/detail/hls_playlist.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

namespace quenda {

namespace {

using Attributes = std::map<std::string, std::string>;

// Carriage returns are trimmed only at the end, so lines ending in CRLF read like LF lines.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value after "TAG:" when the line is that tag.
bool TagValue(std::string_view line, std::string_view tag, std::string_view& value)
{
    // The tag must be followed by ':' or end the line, so "#EXTINF" does not match a longer tag
    // name. "#EXT-X-ENDLIST" yields an empty value.
    if (line.substr(0, tag.size()) != tag)
        return false;
    const std::string_view rest = line.substr(tag.size());
    if (!rest.empty() && rest.front() != ':')
        return false;
    value = rest.empty() ? rest : rest.substr(1);
    return true;
}

// NAME=value,NAME="quoted, with commas",...
Attributes ParseAttributes(std::string_view text)
{
    // For A=1,B="x,y",C this gives A "1" and B "x,y"; the trailing C has no '=' and is dropped.
    // Any text between a closing quote and the next comma is appended to the quoted value.
    Attributes attributes;
    while (!text.empty()) {
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            break;
        const std::string name(Trimmed(text.substr(0, equals)));
        text.remove_prefix(equals + 1);
        std::string value;
        if (!text.empty() && text.front() == '"') {
            const std::size_t close = text.find('"', 1);
            value = std::string(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
            text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
        }
        const std::size_t comma = text.find(',');
        value += std::string(Trimmed(text.substr(0, comma)));
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        attributes[name] = value;
    }
    return attributes;
}

qint64 Number(std::string_view text, qint64 fallback = -1)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Leading digits are enough: "12abc" gives 12. A negative number, no digits or an overflow
    // gives the fallback.
    return error == std::errc() && end != text.data() && value >= 0 ? value : fallback;
}

// "n[@o]"; the offset stays -1 when absent.
bool ParseByteRange(std::string_view text, qint64& length, qint64& offset)
{
    // "500@1000" gives length 500 and offset 1000, and "500" gives offset -1. "500@" fails because
    // its offset does not parse.
    const std::size_t at = text.find('@');
    length = Number(Trimmed(text.substr(0, at)));
    offset = at == std::string_view::npos ? -1 : Number(Trimmed(text.substr(at + 1)));
    return length >= 0 && (at == std::string_view::npos || offset >= 0);
}

// "0x" and up to 32 hex digits, right-aligned in the block.
std::optional<AesBlock> ParseIv(std::string_view text)
{
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    text.remove_prefix(2);
    if (text.size() > 32)
        return std::nullopt;
    AesBlock iv{};
    int nibble = 0;
    // Digits are read from the last one, two per byte, filling from iv[15] down. "0xABC" gives
    // iv[15] = 0xBC and iv[14] = 0x0A.
    for (auto it = text.rbegin(); it != text.rend(); ++it, ++nibble) {
        const char c = *it;
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return std::nullopt;
        iv[std::size_t(15 - nibble / 2)] |= static_cast<unsigned char>(nibble % 2 ? value << 4 : value);
    }
    return iv;
}

AesBlock SequenceIv(qint64 sequence)
{
    AesBlock iv{};
    for (int i = 0; i < 8; ++i)
        iv[std::size_t(15 - i)] = static_cast<unsigned char>(quint64(sequence) >> (8 * i));
    return iv;
}

std::string Resolved(const std::string& base, std::string_view reference)
{
    const QUrl relative(QString::fromUtf8(reference.data(), qsizetype(reference.size())),
                        QUrl::TolerantMode);
    const QUrl baseUrl(QString::fromStdString(base), QUrl::TolerantMode);
    // An absolute reference keeps its own address. The result is returned in encoded form.
    return baseUrl.resolved(relative).toEncoded().toStdString();
}

// The key in effect for the parts that follow.
struct KeyState {
    // An index into the playlist's keyUris, -1 for no encryption; without an iv the segment's
    // sequence number supplies it.
    int key = -1;
    std::optional<AesBlock> iv;
};

// Used for one parse only; it accumulates into playlist_.
class Parser {
public:
    explicit Parser(const std::string& baseUrl) : base_(baseUrl) {}

    HlsPlaylist parse(std::string_view text)
    {
        // A byte order mark, and blank lines after it, may come before the header.
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        bool first = true;
        while (!text.empty()) {
            const std::size_t newline = text.find('\n');
            const std::string_view line = Trimmed(text.substr(0, newline));
            text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
            if (line.empty())
                continue;
            if (first) {
                first = false;
                // The first non-empty line must start with #EXTM3U; otherwise parsing stops at
                // once as Malformed.
                if (line.substr(0, 7) != "#EXTM3U") {
                    playlist_.refusal = HlsPlaylist::Refusal::Malformed;
                    return playlist_;
                }
                continue;
            }
            // Unknown tags and comment lines fall through takeTag unchanged.
            if (line.front() == '#')
                takeTag(line);
            else
                takeUri(line);
        }
        // Any variant makes this a master playlist, so media parts are dropped and refusals set by
        // media tags are cleared.
        if (!playlist_.variants.empty()) {
            playlist_.kind = HlsPlaylist::Kind::Master;
            playlist_.parts.clear();
            playlist_.refusal = HlsPlaylist::Refusal::None;
            return playlist_;
        }
        // A refusal from the tags stands; otherwise a playlist without an end is Live and one
        // without segments is Malformed.
        if (playlist_.refusal == HlsPlaylist::Refusal::None) {
            if (!ended_)
                playlist_.refusal = HlsPlaylist::Refusal::Live;
            else if (playlist_.segments == 0)
                playlist_.refusal = HlsPlaylist::Refusal::Malformed;
        }
        return playlist_;
    }

private:
    void takeTag(std::string_view line)
    {
        std::string_view value;
        if (TagValue(line, "#EXT-X-STREAM-INF", value)) {
            const Attributes attributes = ParseAttributes(value);
            pendingVariant_ = HlsVariant();
            if (const auto found = attributes.find("BANDWIDTH"); found != attributes.end())
                pendingVariant_->bandwidth = Number(found->second, 0);
            if (const auto found = attributes.find("RESOLUTION"); found != attributes.end()) {
                const std::string& text = found->second;
                const std::size_t x = text.find_first_of("xX");
                if (x != std::string::npos)
                    pendingVariant_->resolutionArea =
                        Number(std::string_view(text).substr(0, x), 0)
                        * Number(std::string_view(text).substr(x + 1), 0);
            }
        } else if (TagValue(line, "#EXTINF", value)) {
            // "9.5,title" gives 9.5 seconds; an unreadable or non-positive duration counts as 0.
            // The value waits for the next address line.
            const std::string_view duration = Trimmed(value.substr(0, value.find(',')));
            double seconds = 0;
            const auto [end, error] = std::from_chars(duration.data(), duration.data() + duration.size(), seconds);
            pendingSeconds_ = error == std::errc() && seconds > 0 ? seconds : 0;
        } else if (TagValue(line, "#EXT-X-MEDIA-SEQUENCE", value)) {
            // The number of the first segment, from which segment IVs are derived.
            sequence_ = Number(Trimmed(value), 0);
        } else if (TagValue(line, "#EXT-X-ENDLIST", value)) {
            ended_ = true;
        } else if (TagValue(line, "#EXT-X-PLAYLIST-TYPE", value)) {
            // A playlist that can never change is whole, even without its end tag.
            if (Trimmed(value) == "VOD")
                ended_ = true;
        } else if (TagValue(line, "#EXT-X-BYTERANGE", value)) {
            // The range applies to the next address line only; hasRange_ stays false when the
            // length does not parse.
            if (!ParseByteRange(Trimmed(value), rangeLength_, rangeOffset_))
                playlist_.refusal = HlsPlaylist::Refusal::Malformed;
            hasRange_ = rangeLength_ >= 0;
        } else if (TagValue(line, "#EXT-X-KEY", value)) {
            takeKey(ParseAttributes(value));
        } else if (TagValue(line, "#EXT-X-MAP", value)) {
            takeMap(ParseAttributes(value));
        }
    }

    void takeKey(const Attributes& attributes)
    {
        // The checks run in order: a non-identity KEYFORMAT is Protected even without a METHOD, a
        // missing METHOD is Malformed, NONE ends encryption, and any method other than AES-128 is
        // Protected.
        const auto method = attributes.find("METHOD");
        const auto format = attributes.find("KEYFORMAT");
        if (format != attributes.end() && format->second != "identity") {
            refuse(HlsPlaylist::Refusal::Protected);
            return;
        }
        if (method == attributes.end()) {
            refuse(HlsPlaylist::Refusal::Malformed);
            return;
        }
        if (method->second == "NONE") {
            key_ = KeyState();
            return;
        }
        if (method->second != "AES-128") {
            refuse(HlsPlaylist::Refusal::Protected);
            return;
        }
        const auto uri = attributes.find("URI");
        if (uri == attributes.end() || uri->second.empty()) {
            refuse(HlsPlaylist::Refusal::Malformed);
            return;
        }
        // Reset so an IV from an earlier key does not carry over.
        key_ = KeyState();
        const std::string address = Resolved(base_, uri->second);
        auto& keys = playlist_.keyUris;
        // A key address seen before reuses its index, so each key is listed, and fetched, once.
        const auto known = std::find(keys.begin(), keys.end(), address);
        key_.key = int(known - keys.begin());
        if (known == keys.end())
            keys.push_back(address);
        if (const auto iv = attributes.find("IV"); iv != attributes.end()) {
            key_.iv = ParseIv(iv->second);
            // The key index stays set even when the IV is unreadable; only the refusal records it.
            if (!key_.iv)
                refuse(HlsPlaylist::Refusal::Malformed);
        }
    }

    void takeMap(const Attributes& attributes)
    {
        const auto uri = attributes.find("URI");
        if (uri == attributes.end() || uri->second.empty()) {
            refuse(HlsPlaylist::Refusal::Malformed);
            return;
        }
        HlsPart map;
        map.uri = Resolved(base_, uri->second);
        map.initSection = true;
        if (const auto range = attributes.find("BYTERANGE"); range != attributes.end()) {
            if (!ParseByteRange(range->second, map.length, map.offset))
                refuse(HlsPlaylist::Refusal::Malformed);
            // Unlike a segment's range, a map's range without an offset starts at 0.
            if (map.offset < 0)
                map.offset = 0;
        }
        pendingMap_ = map;
        mapWritten_ = false;
        // Its key is the one in effect where the tag stands.
        mapKey_ = key_;
    }

    void takeUri(std::string_view line)
    {
        if (pendingVariant_) {
            pendingVariant_->uri = Resolved(base_, line);
            playlist_.variants.push_back(*pendingVariant_);
            pendingVariant_.reset();
            return;
        }
        // With media sequence 100, the third segment gets 102; init sections do not advance it.
        const qint64 sequence = sequence_ + playlist_.segments;
        // The init section is emitted once, just before the first segment after its tag, and takes
        // that segment's sequence for its IV. A later map tag emits again.
        if (pendingMap_ && !mapWritten_) {
            HlsPart map = *pendingMap_;
            encrypt(map, mapKey_, sequence);
            playlist_.parts.push_back(map);
            mapWritten_ = true;
        }
        HlsPart segment;
        segment.uri = Resolved(base_, line);
        if (hasRange_) {
            segment.length = rangeLength_;
            // Without an offset the range follows the last one of the same resource.
            segment.offset = rangeOffset_ >= 0 ? rangeOffset_
                             : segment.uri == lastRangeUri_ ? lastRangeEnd_
                                                            : 0;
            lastRangeUri_ = segment.uri;
            lastRangeEnd_ = segment.offset + segment.length;
            // Range state is cleared so it does not carry to the next segment.
            hasRange_ = false;
            rangeOffset_ = -1;
        }
        encrypt(segment, key_, sequence);
        playlist_.parts.push_back(segment);
        ++playlist_.segments;
        playlist_.seconds += std::exchange(pendingSeconds_, 0.0);
    }

    // The part gets the explicit IV of its key when given, otherwise one built from its sequence
    // number.
    static void encrypt(HlsPart& part, const KeyState& key, qint64 sequence)
    {
        part.key = key.key;
        if (key.key >= 0)
            part.iv = key.iv ? *key.iv : SequenceIv(sequence);
    }

    void refuse(HlsPlaylist::Refusal refusal)
    {
        // A protected stream stays protected, whatever else is wrong with it.
        if (playlist_.refusal != HlsPlaylist::Refusal::Protected)
            playlist_.refusal = refusal;
    }

    // A reference to the caller's string, so the Parser must not outlive it; ParseHlsPlaylist uses
    // it as a temporary.
    const std::string& base_;
    HlsPlaylist playlist_;
    std::optional<HlsVariant> pendingVariant_;
    std::optional<HlsPart> pendingMap_;
    // Held apart from key_ because a key tag between the map and its first segment must not change
    // the map's key.
    KeyState mapKey_;
    bool mapWritten_ = false;
    KeyState key_;
    qint64 sequence_ = 0;
    bool ended_ = false;
    bool hasRange_ = false;
    double pendingSeconds_ = 0;  // of the segment whose address comes next
    qint64 rangeLength_ = -1;
    qint64 rangeOffset_ = -1;
    std::string lastRangeUri_;
    // Where the last ranged segment ended, for a following range without an offset.
    qint64 lastRangeEnd_ = 0;
};

}  // namespace

HlsPlaylist ParseHlsPlaylist(std::string_view text, const std::string& baseUrl)
{
    return Parser(baseUrl).parse(text);
}

std::optional<HlsVariant> BestVariant(const std::vector<HlsVariant>& variants)
{
    std::optional<HlsVariant> best;
    for (const HlsVariant& variant : variants) {
        // Only a strictly better variant replaces the best, so on a full tie the first listed
        // wins. At 800000 each, areas 0 and 921600 pick the second.
        if (!best || variant.bandwidth > best->bandwidth
            || (variant.bandwidth == best->bandwidth
                && variant.resolutionArea > best->resolutionArea))
            best = variant;
    }
    return best;
}

}  // namespace quenda
