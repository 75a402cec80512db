#pragma once

#include <QtGlobal>

#include <string>
#include <string_view>

namespace quenda {

// What a download needs of an HTTP answer's headers, fed one line at a time
// as curl hands them over. A redirect or an interim 1xx answer is followed by
// another status line, which starts the record afresh.
struct HttpResponseHead {
    qint64 contentLength = -1;
    qint64 rangeStart = -1;  // from Content-Range, -1 without one
    qint64 rangeTotal = -1;  // -1 when absent or "*"
    bool acceptsRanges = false;
    std::string entityTag;
    std::string lastModified;
    std::string contentType;  // lower case, without parameters

    // True for the empty line that ends a set of headers.
    bool take(std::string_view line);

    // The validator that If-Range accepts: a strong entity tag, else the date.
    std::string rangeValidator() const;
    // False when both name a version and the versions differ.
    bool sameBodyAs(const HttpResponseHead& other) const;
    // A video or audio type that no playlist is labelled with.
    bool namesMedia() const;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace quenda
