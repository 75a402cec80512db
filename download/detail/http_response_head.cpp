/*
 * Parses HTTP response header lines one at a time into an HttpResponseHead, matching names without
 * regard to case. Each status line resets the record, so after redirects only the last answer's
 * headers remain. rangeValidator and sameBodyAs then use the gathered entity tag and date, and
 * namesMedia judges the content type.
 */
#include "download/detail/http_response_head.h"

#include <charconv>

namespace quenda {

namespace {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty()
           && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '
               || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The number at the start of text, -1 when there is none.
qint64 LeadingNumber(std::string_view text)
{
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text without a leading digit, or a negative number, gives -1; from_chars accepts a leading
    // minus, hence the value check.
    return error == std::errc() && end != text.data() && value >= 0 ? value : -1;
}

// The value of "Name: value" when the line carries that header.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value)
{
    // The colon must follow the name directly, so "etag :" or "etag-x:" does not match "etag".
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name))
        return false;
    value = Trimmed(line.substr(name.size() + 1));
    return true;
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

bool HttpResponseHead::take(std::string_view line)
{
    // A new answer begins here, so everything gathered from an earlier one is dropped.
    if (StartsWithNoCase(line, "http/")) {
        *this = HttpResponseHead();
        return false;
    }
    const std::string_view text = Trimmed(line);
    if (text.empty())
        return true;
    std::string_view value;
    if (HeaderValue(text, "content-length", value)) {
        contentLength = LeadingNumber(value);
    } else if (HeaderValue(text, "content-range", value)) {
        // "bytes first-last/total", where total may be "*"
        const std::size_t space = value.find(' ');
        // For "bytes 100-199/1000", rangeStart reads 100 after the space and rangeTotal 1000 after
        // the slash; "*" yields -1.
        const std::size_t slash = value.find('/');
        if (space != std::string_view::npos)
            rangeStart = LeadingNumber(value.substr(space + 1));
        if (slash != std::string_view::npos)
            rangeTotal = LeadingNumber(value.substr(slash + 1));
    } else if (HeaderValue(text, "accept-ranges", value)) {
        acceptsRanges = StartsWithNoCase(value, "bytes");
    } else if (HeaderValue(text, "etag", value)) {
        entityTag = std::string(value);
    } else if (HeaderValue(text, "last-modified", value)) {
        lastModified = std::string(value);
    } else if (HeaderValue(text, "content-type", value)) {
        // Parameters after ';' are cut, so "Video/MP4; codecs=x" becomes "video/mp4".
        contentType = std::string(Trimmed(value.substr(0, value.find(';'))));
        for (char& c : contentType)
            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return false;
}

std::string HttpResponseHead::rangeValidator() const
{
    // A weak tag, prefixed W/, is not accepted by If-Range, so the date is used instead.
    if (!entityTag.empty() && !StartsWithNoCase(entityTag, "w/"))
        return entityTag;
    return lastModified;
}

bool HttpResponseHead::sameBodyAs(const HttpResponseHead& other) const
{
    if (!entityTag.empty() && !other.entityTag.empty())
        return entityTag == other.entityTag;
    if (!lastModified.empty() && !other.lastModified.empty())
        return lastModified == other.lastModified;
    // With no validator named on both sides, the bodies are taken to be the same.
    return true;
}

bool HttpResponseHead::namesMedia() const
{
    const bool media = StartsWithNoCase(contentType, "video/") || StartsWithNoCase(contentType, "audio/");
    // A playlist type such as audio/mpegurl contains "mpegurl" and is excluded.
    return media && contentType.find("mpegurl") == std::string::npos;
}

}  // namespace quenda
