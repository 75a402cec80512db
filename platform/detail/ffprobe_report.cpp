/*
 * Builds ffprobe's command line for one clip and digests its compact output into VideoFacts.
 * feed() splits output pieces into lines for readLine(), which keeps each stream's description, a
 * first/last time span per stream index, and the container's name and stated lengths. facts()
 * reads any unterminated last line, then picks the first non-cover video stream and first audio
 * stream and works out the lengths.
 */
#include "platform/detail/ffprobe_report.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quenda::detail {

namespace {

// The mov demuxer's name: MP4, MOV, 3GP; its length comes from the movie
// header, which a download cut short keeps.
constexpr char kMovFamily[] = "mov,mp4,";

// ffprobe writes "N/A" for a value it does not know.
std::optional<double> Number(const QByteArray& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

int Whole(const QByteArray& value)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    // -1 marks a missing or non-numeric field, so a width of "N/A" comes out as -1.
    return ok ? number : -1;
}

}  // namespace

// The "--" ends the options, so a path that begins with '-' is still taken as the input.
QStringList FfprobeArguments(const QString& path)
{
    // An FLV's header length is only shown with its full onMetaData: the
    // format's own length is worked out from the last packet whenever the
    // header says 0, and that is no claim. Other demuxers skip the option.
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-flv_full_metadata"),
            QStringLiteral("1"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=index,codec_type,codec_name,width,height:stream_disposition=attached_pic:"
                           "packet=stream_index,pts_time,dts_time,duration_time:"
                           "format=format_name,duration:format_tags=duration"),
            QStringLiteral("-of"),
            QStringLiteral("compact"),
            QStringLiteral("--"),
            path};
}

void FfprobeReport::feed(const QByteArray& bytes)
{
    partial_ += bytes;
    qsizetype start = 0;
    // Each complete line is read; the bytes after the last newline stay in partial_, so pieces
    // "stream|in" and "dex=0\n" yield one line "stream|index=0".
    for (qsizetype end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n', start)) {
        readLine(partial_.mid(start, end - start));
        start = end + 1;
    }
    partial_.remove(0, start);
}

void FfprobeReport::readLine(const QByteArray& line)
{
    const QList<QByteArray> fields = line.trimmed().split('|');
    const QByteArray& section = fields.first();
    std::map<QByteArray, QByteArray> values;
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const qsizetype equals = fields[i].indexOf('=');
        // A field with no '=' or an empty key is skipped; a value keeps any later '=' characters.
        if (equals > 0)
            values[fields[i].left(equals)] = fields[i].mid(equals + 1);
    }
    if (section == "packet") {
        // values[] inserts an empty value for a missing key, which Number turns into nullopt; pts
        // is preferred, dts used otherwise.
        std::optional<double> at = Number(values["pts_time"]);
        if (!at)
            at = Number(values["dts_time"]);
        if (!at)
            return;
        // An unknown or negative duration counts as 0: pts 1.5 with duration 0.04 ends at 1.54.
        const double end = *at + std::max(0.0, Number(values["duration_time"]).value_or(0));
        Span& span = spans_[Whole(values["stream_index"])];
        // The span widens to the earliest start and latest end of all the stream's packets.
        span.first = span.seen ? std::min(span.first, *at) : *at;
        span.last = span.seen ? std::max(span.last, end) : end;
        span.seen = true;
    } else if (section == "stream") {
        Stream stream;
        stream.index = Whole(values["index"]);
        stream.type = values["codec_type"];
        stream.codec = values["codec_name"];
        stream.width = Whole(values["width"]);
        stream.height = Whole(values["height"]);
        stream.coverPicture = values["disposition:attached_pic"] == "1";
        streams_.push_back(stream);
    } else if (section == "format") {
        formatName_ = values["format_name"];
        formatDuration_ = Number(values["duration"]).value_or(-1);
        metaDataDuration_ = Number(values["tag:duration"]).value_or(-1);
    }
}

VideoFacts FfprobeReport::facts()
{
    // std::exchange empties partial_, so a second call does not read that line again.
    if (!partial_.isEmpty())
        readLine(std::exchange(partial_, QByteArray()));
    VideoFacts facts;
    // A cover picture is a "video" stream of one frame: not the clip.
    const auto video = std::find_if(streams_.begin(), streams_.end(),
                                    [](const Stream& s) { return s.type == "video" && !s.coverPicture; });
    const auto audio =
        std::find_if(streams_.begin(), streams_.end(), [](const Stream& s) { return s.type == "audio"; });
    if (audio != streams_.end())
        facts.audioCodec = QString::fromUtf8(audio->codec);
    if (video != streams_.end()) {
        facts.hasVideo = true;
        facts.videoCodec = QString::fromUtf8(video->codec);
        facts.width = video->width > 0 ? video->width : -1;
        facts.height = video->height > 0 ? video->height : -1;
        const auto span = spans_.find(video->index);
        if (span != spans_.end() && span->second.seen) {
            // Pictures stamped before 0 are not shown: the clip starts at 0.
            facts.firstPacketStart = std::max(0.0, span->second.first);
            facts.lastPacketEnd = std::max(0.0, span->second.last);
        }
    }
    bool seen = false;
    double first = 0;
    double last = 0;
    // The overall length runs from the earliest start to the latest end across every stream: video
    // 0 to 10 with audio 0.2 to 10.5 gives 10.5.
    for (const auto& [index, span] : spans_) {
        if (!span.seen)
            continue;
        first = seen ? std::min(first, span.first) : span.first;
        last = seen ? std::max(last, span.last) : span.last;
        seen = true;
    }
    if (seen)
        facts.streamsLength = std::max(0.0, last) - std::max(0.0, first);
    // Only FLV's onMetaData length and the mov family's header length count as stated; other
    // formats leave statedDuration at its default.
    if (formatName_ == "flv")
        facts.statedDuration = metaDataDuration_;
    else if (formatName_.startsWith(kMovFamily))
        facts.statedDuration = formatDuration_;
    return facts;
}

}  // namespace quenda::detail
