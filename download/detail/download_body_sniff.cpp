/*
 * Classifies a body from its first bytes as an HLS playlist, a DASH manifest, a clip, or still
 * undecided. Sniffed skips a leading three-byte mark and white space. It then checks for the
 * playlist tag, or hands text opening with '<' to SniffXml, which steps past prolog and comment
 * blocks before looking for "<MPD". Every check is a three-way match, so a prefix cut short by the
 * end of the data gives Undecided rather than a wrong kind. SniffBody turns Undecided into Clip
 * once more bytes can no longer help.
 */
#include "download/detail/download_body_sniff.h"

namespace quenda {

namespace {

enum class Match { No, Partly, Yes };

// Whether text starts with the word, or could once more bytes come.
Match StartsWith(std::string_view text, std::string_view word)
{
    // For example, "#EXA" against "#EXTM3U" is No and "#EX" is Partly; an empty text is Partly
    // against any word.
    if (text.size() >= word.size())
        return text.substr(0, word.size()) == word ? Match::Yes : Match::No;
    return word.substr(0, text.size()) == text ? Match::Partly : Match::No;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view SkipSpace(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// After an optional prolog and comments, the first element of an XML text.
BodyKind SniffXml(std::string_view text)
{
    for (;;) {
        text = SkipSpace(text);
        std::string_view close;
        if (StartsWith(text, "<?") == Match::Yes)
            close = "?>";
        else if (StartsWith(text, "<!--") == Match::Yes)
            close = "-->";
        else
            break;
        const std::size_t end = text.find(close);
        // A block whose close has not arrived yet may still lead to a manifest.
        if (end == std::string_view::npos)
            return BodyKind::Undecided;
        text.remove_prefix(end + close.size());
    }
    switch (StartsWith(text, "<MPD")) {
    case Match::Yes:
        return BodyKind::DashManifest;
    case Match::Partly:
        return BodyKind::Undecided;
    case Match::No:
        break;
    }
    // A prolog or comment that is only partly here could still lead to one.
    return StartsWith(text, "<!--") == Match::Partly || StartsWith(text, "<?") == Match::Partly
               ? BodyKind::Undecided
               : BodyKind::Clip;
}

BodyKind Sniffed(std::string_view text)
{
    switch (StartsWith(text, "\xEF\xBB\xBF")) {
    case Match::Yes:
        text.remove_prefix(3);
        break;
    case Match::Partly:
        return BodyKind::Undecided;
    case Match::No:
        break;
    }
    text = SkipSpace(text);
    if (text.empty())
        return BodyKind::Undecided;
    if (text.front() == '#') {
        switch (StartsWith(text, "#EXTM3U")) {
        case Match::Yes:
            return BodyKind::HlsPlaylist;
        case Match::Partly:
            return BodyKind::Undecided;
        case Match::No:
            // Text starting with '#' that is not the playlist tag is a clip, for example "#!".
            return BodyKind::Clip;
        }
    }
    return text.front() == '<' ? SniffXml(text) : BodyKind::Clip;
}

}  // namespace

BodyKind SniffBody(std::string_view head, bool complete)
{
    // Only the first kSniffBytes are ever examined.
    const BodyKind kind = Sniffed(head.substr(0, kSniffBytes));
    // For example, 1024 bytes of a comment with no close in sight, or a complete body of only
    // white space, end as Clip.
    if (kind == BodyKind::Undecided && (complete || head.size() >= kSniffBytes))
        return BodyKind::Clip;
    return kind;
}

}  // namespace quenda
