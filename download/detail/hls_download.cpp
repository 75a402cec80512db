/*
 * Fetches an HLS stream into one target file over the job's curl multi handle. run parses the
 * first playlist, and for a master playlist mediaPlaylist fetches the best variant through drive.
 * fetchParts then lays the keys and parts out in one vector of Fetch entries and drives them over
 * the pool of connections, while writeReady appends finished parts in playlist order. drive is the
 * single loop: it starts idle connections, runs curl, hands ended transfers to finished and waits.
 * The first end or fail call fixes the outcome, and fetches_ points at the driven vector only
 * while drive runs.
 */
#include "download/detail/hls_download.h"

#include <algorithm>
#include <utility>

#include "download/detail/download_body_sniff.h"
#include "download/detail/download_speed_meter.h"
#include "download/detail/hls_segment_cipher.h"

namespace quenda {

namespace {

// Upper bound of the constructor's clamp; the pool always holds between 1 and 16 connections.
constexpr int kMostConnections = 16;
constexpr int kIdleWaitMs = 1000;
// Byte caps handed to each transfer; a body past its cap is reported by tooLarge and ends the job
// as UnusablePlaylist.
constexpr std::size_t kMostPlaylistBytes = 4 * 1024 * 1024;
constexpr std::size_t kMostKeyBytes = 4096;
constexpr std::size_t kMostPartBytes = 512 * 1024 * 1024;
// A key fetch has no offset, so takeBody requires its body to be exactly this many bytes.
constexpr qint64 kKeyBytes = 16;
// Further requests for a part after it broke off, each after a longer pause.
constexpr int kMostPartFailures = 3;
// The pause grows with the failure count: 500, 1000, then 1500 ms; the fourth failure ends the
// job.
constexpr qint64 kRetryPauseMs = 500;
// Parts fetched ahead of the one to write next, per connection.
constexpr std::size_t kAheadPerConnection = 2;

}  // namespace

// A requested count of 0 becomes 1 connection and 40 becomes 16; the connections are all created
// up front and reused for every fetch.
HlsDownload::HlsDownload(CURLM* multi, const CurlRequest& login,
                         const std::filesystem::path& targetFile, int maxConnections,
                         DownloadProgress& progress, SessionOwner& owner)
    : multi_(multi),
      login_(login),
      target_(targetFile),
      maxConnections_(std::clamp(maxConnections, 1, kMostConnections)),
      progress_(progress),
      owner_(owner)
{
    // Handed to each connection; it turns true once the job has an outcome or its owner has
    // abandoned it.
    const auto stopNow = [this] { return outcome_.has_value() || owner_.abandoned(); };
    for (int i = 0; i < maxConnections_; ++i)
        connections_.push_back(std::make_unique<CurlMemoryFetch>(login_, progress_.meter, stopNow));
}

HlsDownload::~HlsDownload()
{
    // Detaches any transfer still on the multi handle before the connections it belongs to are
    // destroyed.
    haltAll();
}

SessionOutcome HlsDownload::run(const std::string& playlist, const std::string& playlistUrl)
{
    progress_.received.store(0);
    if (const std::optional<HlsPlaylist> media = mediaPlaylist(playlist, playlistUrl))
        fetchParts(*media);
    // Every transfer is detached before the file is closed, on success and failure alike.
    haltAll();
    const bool closed = target_.close();
    // Without an outcome here, drive stopped because writeReady reported every part written, so
    // the job finished.
    if (!outcome_)
        end(SessionOutcome::End::Finished);
    // fail and end ignore calls once an outcome exists, so the finished outcome is reset before a
    // failed close can replace it.
    if (outcome_->end == SessionOutcome::End::Finished && !closed) {
        outcome_.reset();
        fail(DownloadFailure::TargetUnwritable, target_.lastError());
    }
    return *outcome_;
}

std::optional<HlsPlaylist> HlsDownload::mediaPlaylist(const std::string& text,
                                                      const std::string& url)
{
    // The master branch reuses drive with one fetch that may always start and is settled once
    // done.
    HlsPlaylist playlist = ParseHlsPlaylist(text, url);
    if (playlist.kind == HlsPlaylist::Kind::Master) {
        std::vector<Fetch> fetches(1);
        // The parser sets Master only when it found at least one variant, so BestVariant has a
        // value here.
        fetches[0].url = BestVariant(playlist.variants)->uri;
        fetches[0].mostBytes = kMostPlaylistBytes;
        drive(fetches, [](std::size_t) { return true; }, [&] { return fetches[0].done; });
        if (outcome_)
            return std::nullopt;
        const Fetch& variant = fetches[0];
        // A body that does not sniff as a playlist is parsed as empty text, which leaves it
        // refused. Relative addresses resolve against the variant's address after redirects.
        const bool isPlaylist = SniffBody(variant.body, true) == BodyKind::HlsPlaylist;
        playlist = ParseHlsPlaylist(isPlaylist ? variant.body : std::string(), variant.fetchedFrom);
        // A variant is a media playlist: no further level is followed.
        if (playlist.kind == HlsPlaylist::Kind::Master)
            playlist.refusal = HlsPlaylist::Refusal::Malformed;
    }
    // Each refusal maps to its own failure, with detail 0.
    switch (playlist.refusal) {
    case HlsPlaylist::Refusal::None:
        return playlist;
    case HlsPlaylist::Refusal::Live:
        fail(DownloadFailure::LivePlaylist, 0);
        break;
    case HlsPlaylist::Refusal::Protected:
        fail(DownloadFailure::ProtectedPlaylist, 0);
        break;
    case HlsPlaylist::Refusal::Malformed:
        fail(DownloadFailure::UnusablePlaylist, 0);
        break;
    }
    return std::nullopt;
}

void HlsDownload::fetchParts(const HlsPlaylist& playlist)
{
    // Totals are published before the file is opened, so they are set even when opening fails.
    progress_.piecesTotal.store(playlist.segments);
    progress_.piecesSeconds.store(playlist.seconds);
    // Opened without keep, so a previous file at the path is emptied.
    if (!target_.open(false)) {
        fail(DownloadFailure::TargetUnwritable, target_.lastError());
        return;
    }
    // The size is known only when every part names its length and none is
    // encrypted, whose padding the decryption drops.
    if (playlist.keyUris.empty()
        && std::all_of(playlist.parts.begin(), playlist.parts.end(),
                       [](const HlsPart& part) { return part.length >= 0; })) {
        // For example, two ranged parts of 1000 and 2000 bytes report a size of 3000.
        qint64 total = 0;
        for (const HlsPart& part : playlist.parts)
            total += part.length;
        owner_.sizeKnown(total);
    }

    // Keys come first: indices below keyCount_ are keys, and index keyCount_ + i is part i.
    // HlsPart::key indexes this vector directly.
    std::vector<Fetch> fetches;
    for (const std::string& uri : playlist.keyUris) {
        Fetch key;
        key.url = uri;
        key.length = kKeyBytes;
        key.mostBytes = kMostKeyBytes;
        fetches.push_back(std::move(key));
    }
    keyCount_ = fetches.size();
    for (const HlsPart& part : playlist.parts) {
        Fetch fetch;
        fetch.url = part.uri;
        // A part without a length is fetched whole, whatever offset it carries.
        fetch.offset = part.length >= 0 ? part.offset : -1;
        fetch.length = part.length;
        fetch.mostBytes = kMostPartBytes;
        fetches.push_back(std::move(fetch));
    }
    // With 4 connections ahead is 8: part i may start only while i < nextPart_ + 8. Keys may
    // always start.
    const std::size_t ahead = kAheadPerConnection * std::size_t(maxConnections_);
    drive(
        fetches,
        [&](std::size_t index) { return index < keyCount_ || index - keyCount_ < nextPart_ + ahead; },
        [&] { return writeReady(playlist); });
}

void HlsDownload::drive(std::vector<Fetch>& fetches,
                        const std::function<bool(std::size_t)>& mayStart,
                        const std::function<bool()>& settled)
{
    fetches_ = &fetches;
    for (;;) {
        if (owner_.abandoned())
            end(SessionOutcome::End::Abandoned);
        // Writing what is ready may itself end the job.
        if (!outcome_ && settled())
            break;
        if (outcome_)
            break;

        // next is shared by all idle connections in one pass, so two connections never take the
        // same fetch. The scan stops at the first index mayStart refuses, and nextDue keeps the
        // earliest pending retry it passed.
        const qint64 now = DownloadSpeedMeter::clockMs();
        qint64 nextDue = -1;
        std::size_t next = 0;
        for (const auto& connection : connections_) {
            if (connection->busy)
                continue;
            for (; next < fetches.size() && mayStart(next); ++next) {
                const Fetch& fetch = fetches[next];
                if (fetch.running || fetch.done)
                    continue;
                if (fetch.notBeforeMs > now) {
                    nextDue = nextDue < 0 ? fetch.notBeforeMs : std::min(nextDue, fetch.notBeforeMs);
                    continue;
                }
                break;
            }
            // Nothing startable is left, so the remaining idle connections stay idle until a later
            // pass.
            if (next >= fetches.size() || !mayStart(next))
                break;
            launch(*connection, next++);
        }

        int running = 0;
        // A failing multi handle ends the job as BrokeOff.
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            end(SessionOutcome::End::BrokeOff);
            break;
        }
        int queued = 0;
        bool someEnded = false;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            const CURLcode result = message->data.result;
            CurlMemoryFetch* connection = nullptr;
            // The connection is read back from the handle's private pointer. A handle without one
            // still counts as ended, so the loop does not wait.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &connection);
            if (connection)
                finished(*connection, result);
            someEnded = true;
        }
        if (!someEnded) {
            // With nothing ended, the wait lasts until the nearest retry is due, capped at one
            // second. A retry due in 300 ms waits 300 ms, and one already due waits 0.
            const qint64 untilDue = nextDue < 0 ? kIdleWaitMs : nextDue - now;
            curl_multi_poll(multi_, nullptr, 0, int(std::clamp<qint64>(untilDue, 0, kIdleWaitMs)),
                            nullptr);
        }
    }
    // Transfers are detached before fetches_ is cleared, so none outlives the vector it indexes.
    haltAll();
    fetches_ = nullptr;
}

void HlsDownload::launch(CurlMemoryFetch& connection, std::size_t index)
{
    Fetch& fetch = (*fetches_)[index];
    connection.prepare(fetch.url, fetch.offset, fetch.length, fetch.mostBytes);
    // task ties the connection back to its fetch index for finished and haltAll.
    connection.task = int(index);
    connection.busy = true;
    fetch.running = true;
    curl_multi_add_handle(multi_, connection.easy());
}

void HlsDownload::finished(CurlMemoryFetch& connection, CURLcode result)
{
    // The handle is detached and the flags cleared first, so the fetch can be launched again even
    // when its result is dropped below.
    curl_multi_remove_handle(multi_, connection.easy());
    connection.busy = false;
    Fetch& fetch = (*fetches_)[std::size_t(connection.task)];
    connection.task = -1;
    fetch.running = false;
    if (outcome_ || owner_.abandoned())
        return;
    // An oversized body fails the job even when it is a part rather than a playlist.
    if (connection.tooLarge()) {
        fail(DownloadFailure::UnusablePlaylist, 0);
        return;
    }
    // The status is read only for an HTTP error result. A 4xx ends the job with the status as
    // detail, while other statuses such as 5xx are kept in lastStatus_ and retried.
    const long status = result == CURLE_HTTP_RETURNED_ERROR ? connection.status() : 0;
    if (status >= 400 && status < 500) {
        fail(DownloadFailure::HttpStatus, status);
        return;
    }
    if (status != 0)
        lastStatus_ = status;
    if (result != CURLE_OK || !takeBody(fetch, connection)) {
        retryLater(fetch);
        return;
    }
    fetch.done = true;
}

// False for an answer that is not all of what was asked.
bool HlsDownload::takeBody(Fetch& fetch, CurlMemoryFetch& connection)
{
    // The body is moved out, leaving the connection's buffer empty for its next transfer.
    fetch.body = std::exchange(connection.body(), std::string());
    fetch.fetchedFrom = connection.effectiveUrl();
    if (fetch.length < 0)
        return true;
    const auto size = qint64(fetch.body.size());
    // For example, offset 1000 and length 500 need at least 1500 bytes, and bytes 1000 to 1499 are
    // kept.
    if (fetch.offset >= 0 && connection.status() == 200) {
        // The host ignored the range and sent the whole resource.
        if (size < fetch.offset + fetch.length)
            return false;
        fetch.body = fetch.body.substr(std::size_t(fetch.offset), std::size_t(fetch.length));
        return true;
    }
    // A range answered as a range (or a key, which has no offset) must be exactly the length asked
    // for.
    return size == fetch.length;
}

void HlsDownload::retryLater(Fetch& fetch)
{
    // done and body are reset because writeReady also calls this for a fetched part that did not
    // decrypt.
    fetch.done = false;
    fetch.body.clear();
    if (++fetch.failures > kMostPartFailures) {
        end(SessionOutcome::End::BrokeOff);
        return;
    }
    // notBeforeMs keeps drive from relaunching the fetch before the pause ends.
    fetch.notBeforeMs = DownloadSpeedMeter::clockMs() + kRetryPauseMs * fetch.failures;
}

bool HlsDownload::writeReady(const HlsPlaylist& playlist)
{
    // Returns false while the next part (or its key) is not in, and true only once every part is
    // written, which settles drive.
    std::vector<Fetch>& fetches = *fetches_;
    while (nextPart_ < playlist.parts.size()) {
        Fetch& fetch = fetches[keyCount_ + nextPart_];
        const HlsPart& part = playlist.parts[nextPart_];
        if (!fetch.done)
            return false;
        std::string plain;
        if (part.key >= 0) {
            const Fetch& key = fetches[std::size_t(part.key)];
            if (!key.done)
                return false;
            std::optional<std::string> decrypted = DecryptHlsSegment(fetch.body, key.body, part.iv);
            // The part is refetched, not its key; the key stays done.
            if (!decrypted) {
                retryLater(fetch);
                return false;
            }
            plain = std::move(*decrypted);
        } else {
            plain = std::move(fetch.body);
        }
        // Frees the part's memory; the write position alone records it.
        fetch.body = std::string();
        // Parts are written back to back at written_, so the file is their concatenation in
        // playlist order.
        if (!target_.writeAt(written_, plain.data(), plain.size())) {
            fail(DownloadFailure::TargetUnwritable, target_.lastError());
            return false;
        }
        written_ += qint64(plain.size());
        progress_.received.store(written_);
        // Init sections are left out so piecesDone counts against piecesTotal, which counts
        // segments only.
        if (!part.initSection)
            ++progress_.piecesDone;
        ++nextPart_;
    }
    return true;
}

void HlsDownload::haltAll()
{
    for (const auto& connection : connections_) {
        if (connection->busy) {
            curl_multi_remove_handle(multi_, connection->easy());
            connection->busy = false;
            // running is cleared so the fetch can be started again if drive runs on.
            if (fetches_ && connection->task >= 0)
                (*fetches_)[std::size_t(connection->task)].running = false;
            connection->task = -1;
        }
    }
}

void HlsDownload::fail(DownloadFailure failure, qint64 detail)
{
    // The first outcome wins; detail carries the file error number or the HTTP status.
    if (outcome_)
        return;
    end(SessionOutcome::End::Failed);
    outcome_->failure = failure;
    outcome_->detail = detail;
}

void HlsDownload::end(SessionOutcome::End end)
{
    if (outcome_)
        return;
    SessionOutcome outcome;
    outcome.end = end;
    // The last non-4xx error status seen so far is copied into the outcome.
    outcome.lastStatus = int(lastStatus_);
    outcome_ = outcome;
}

}  // namespace quenda
