#include "download/detail/curl_download_session.h"

#include <algorithm>
#include <utility>

#include "download/detail/download_body_sniff.h"

namespace quenda {

namespace {

// A body up to this size, and each piece of a split, comes on one connection.
constexpr qint64 kSegmentBytes = 1024 * 1024;
// A connection that is done takes over half of a piece in flight only when
// both halves come to this much: less is not worth a request.
constexpr qint64 kMinTakeOverBytes = 64 * 1024;
// Further requests for a piece after it broke off, before the job gives up.
constexpr int kMaxPieceFailures = 3;
// Start-overs within one job, should the host keep changing the body.
constexpr int kMaxRestarts = 2;
// A connection the host refused tries again after a rest, since the host may
// only have been slow to see another one close; after this many it is given up.
constexpr int kMaxRefusals = 3;
constexpr qint64 kRefusalRestMs = 1500;
constexpr int kMostConnections = 16;
constexpr int kIdleWaitMs = 1000;
// A body that starts as a playlist yet runs on beyond this is no playlist to follow.
constexpr std::size_t kMostPlaylistBytes = 4 * 1024 * 1024;

}  // namespace

CurlDownloadSession::CurlDownloadSession(CURLM* multi, const CurlRequest& request,
                                         const std::filesystem::path& targetFile,
                                         int maxConnections, DownloadProgress& progress,
                                         SessionOwner& owner)
    : multi_(multi),
      request_(request),
      target_(targetFile),
      maxConnections_(CurlTransfer::isHttp(request.url)
                          ? std::clamp(maxConnections, 1, kMostConnections)
                          : 1),
      progress_(progress),
      owner_(owner)
{
}

CurlDownloadSession::~CurlDownloadSession()
{
    for (const auto& transfer : connections_)
        halt(*transfer);
}

SessionOutcome CurlDownloadSession::run(const DownloadResumePoint* resume)
{
    setWritten(0);
    if (!resume || !resumeFrom(*resume)) {
        if (!target_.open(false)) {
            failTarget();
            return *outcome_;
        }
        // A range request shows at once whether the host honours ranges.
        CurlTransfer& first = connection(0);
        launch(first, maxConnections_ > 1 ? 0 : -1, -1);
    }

    for (;;) {
        if (owner_.abandoned())
            end(SessionOutcome::End::Abandoned);
        if (!outcome_ && planned_ && plan_.complete())
            end(SessionOutcome::End::Finished);
        if (outcome_)
            break;
        if (startOverWanted_)
            startOver();
        else
            fillIdleConnections();
        if (!outcome_ && busyCount() == 0)
            end(SessionOutcome::End::BrokeOff);
        if (outcome_)
            break;

        int running = 0;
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
            CurlTransfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (transfer)
                finishRequest(*transfer, result);
            someEnded = true;
        }
        haltStale();
        // A connection that has just ended takes its next piece without delay.
        if (!someEnded && !startOverWanted_)
            curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
    }

    for (const auto& transfer : connections_)
        halt(*transfer);
    const bool closed = target_.close();
    if (outcome_->end == SessionOutcome::End::Finished && !closed) {
        outcome_.reset();
        failTarget();
    }
    return *outcome_;
}

DownloadResumePoint CurlDownloadSession::resumePoint() const
{
    DownloadResumePoint point;
    if (!planned_ || written_ == 0)
        return point;
    point.url = request_.url;
    point.total = plan_.total();
    point.head = reference_;
    point.missing = plan_.missing();
    return point;
}

bool CurlDownloadSession::resumeFrom(const DownloadResumePoint& resume)
{
    if (!resume.usable() || !CurlTransfer::isHttp(request_.url))
        return false;
    // Anything but what the broken-off job left is of unknown origin.
    const qint64 onDisk = target_.sizeOnDisk();
    if (onDisk < resume.missing.front().begin || onDisk > resume.total || !target_.open(true))
        return false;
    plan_.restore(resume.total, resume.missing);
    planned_ = true;
    addressChanged_ = resume.url != request_.url;
    confirmed_ = false;
    reference_ = resume.head;
    validator_ = reference_.rangeValidator();
    setWritten(resume.total - plan_.remaining());
    return true;
}

bool CurlDownloadSession::headersIn(CurlTransfer& transfer)
{
    if (transfer.epoch != epoch_ || outcome_)
        return false;
    const HttpResponseHead& head = transfer.head();
    if (transfer.status() == 206 && head.rangeStart >= 0) {
        if (!planned_ && head.rangeStart == 0)
            return takeFirstAnswer(transfer, head.rangeTotal, true);
        if (!planned_) {
            // Not the stretch that was asked for: ask for the body without a range.
            askStartOver(false);
            return false;
        }
        const DownloadRangePlan::Piece& piece = plan_.piece(transfer.piece);
        // Another address must name the same size: an unnamed one proves nothing.
        const bool sameSize = head.rangeTotal >= 0 ? head.rangeTotal == plan_.total()
                                                   : !addressChanged_;
        const bool sameBody =
            head.rangeStart == piece.next && sameSize && head.sameBodyAs(reference_);
        if (!sameBody) {
            askStartOver(false);
            return false;
        }
        if (!confirmed_) {
            confirmed_ = true;
            reportSize(plan_.total());
            if (segmentable(plan_.total()) && !splitOver(transfer.piece))
                return false;
        }
        return true;
    }
    // Any other 2xx answer carries the whole body from its first byte.
    if (!planned_ && transfer.askedFrom() <= 0)
        return takeFirstAnswer(transfer, head.contentLength, head.acceptsRanges);
    return takeWholeBodyInstead(transfer);
}

bool CurlDownloadSession::takeFirstAnswer(CurlTransfer& transfer, qint64 total,
                                          bool rangesHonoured)
{
    reference_ = transfer.head();
    validator_ = reference_.rangeValidator();
    // A piece it was fetching belongs to the plan this answer replaces.
    transfer.piece = -1;
    // The first bytes tell a clip from a playlist: until then the size is not
    // reported and the body is not split.
    sniffing_ = total != 0;
    sniffed_.clear();
    collectingPlaylist_ = false;
    splitWanted_ = rangesHonoured && !singleOnly_ && segmentable(total);
    if (total < 0)
        return true;  // the body streams in until the host ends it
    plan_.start(total);
    planned_ = true;
    if (total > 0) {
        plan_.give(0, transfer.id());
        transfer.piece = 0;
    } else {
        reportSize(0);
    }
    return true;
}

std::size_t CurlDownloadSession::sniffIn(CurlTransfer& transfer, const char* data,
                                         std::size_t size)
{
    // Earlier pieces were too few to decide, so what is held stays below the limit.
    std::string head = sniffed_;
    head.append(data, std::min(size, kSniffBytes));
    switch (SniffBody(head, false)) {
    case BodyKind::Undecided:
        sniffed_.append(data, size);
        return size;
    case BodyKind::DashManifest:
        fail(DownloadFailure::DashManifest, 0);
        transfer.endedOnPurpose = true;
        return 0;
    case BodyKind::HlsPlaylist:
        sniffing_ = false;
        collectingPlaylist_ = true;
        playlist_ = std::exchange(sniffed_, std::string());
        return collectPlaylist(transfer, data, size);
    case BodyKind::Clip:
        break;
    }
    if (!takeAsClip(transfer)) {
        transfer.endedOnPurpose = true;
        return 0;
    }
    return writeBody(transfer, data, size);
}

bool CurlDownloadSession::takeAsClip(CurlTransfer& transfer)
{
    sniffing_ = false;
    if (planned_)
        reportSize(plan_.total());
    if (splitWanted_ && !splitOver(0))
        return false;
    const std::string held = std::exchange(sniffed_, std::string());
    if (held.empty())
        return true;
    // The first piece of any plan holds far more than was held back.
    if (writeBody(transfer, held.data(), held.size()) != held.size()) {
        end(SessionOutcome::End::BrokeOff);
        return false;
    }
    return true;
}

std::size_t CurlDownloadSession::collectPlaylist(CurlTransfer& transfer, const char* data,
                                                 std::size_t size)
{
    if (playlist_.size() + size > kMostPlaylistBytes) {
        fail(DownloadFailure::UnusablePlaylist, 0);
        transfer.endedOnPurpose = true;
        return 0;
    }
    playlist_.append(data, size);
    progress_.meter.add(qint64(size), DownloadSpeedMeter::clockMs());
    return size;
}

// A range request answered with the whole body: the host ignores ranges or
// the body has changed. This answer becomes the one transfer of the file.
bool CurlDownloadSession::takeWholeBodyInstead(CurlTransfer& transfer)
{
    if (++restarts_ > kMaxRestarts) {
        end(SessionOutcome::End::BrokeOff);
        return false;
    }
    transfer.epoch = ++epoch_;
    planned_ = segmented_ = false;
    singleOnly_ = confirmed_ = true;
    streamed_ = 0;
    setWritten(0);
    if (!target_.resize(0, false))
        return failTarget();
    return takeFirstAnswer(transfer, transfer.head().contentLength, false);
}

bool CurlDownloadSession::splitOver(int piece)
{
    segmented_ = true;
    // Sized and reserved first, so that the pieces can be written anywhere.
    if (!target_.resize(plan_.total(), true))
        return failTarget();
    plan_.divide(piece, maxConnections_, kSegmentBytes);
    return true;
}

bool CurlDownloadSession::segmentable(qint64 total) const
{
    return maxConnections_ > 1 && !singleOnly_ && total > kSegmentBytes;
}

void CurlDownloadSession::askStartOver(bool mayStillSplit)
{
    startOverWanted_ = true;
    startOverMaySplit_ = mayStillSplit;
    ++epoch_;  // every request under way is stale now
}

void CurlDownloadSession::startOver()
{
    startOverWanted_ = false;
    if (++restarts_ > kMaxRestarts) {
        end(SessionOutcome::End::BrokeOff);
        return;
    }
    for (const auto& transfer : connections_)
        halt(*transfer);
    planned_ = segmented_ = false;
    confirmed_ = true;
    singleOnly_ = !startOverMaySplit_;
    streamed_ = 0;
    setWritten(0);
    if (!target_.resize(0, false)) {
        failTarget();
        return;
    }
    CurlTransfer& first = connection(0);
    first.retired = false;
    first.piece = -1;
    launch(first, singleOnly_ || maxConnections_ == 1 ? -1 : 0, -1);
}

void CurlDownloadSession::fillIdleConnections()
{
    if (!planned_)
        return;
    const auto launchPiece = [this](CurlTransfer& transfer, int piece) {
        transfer.piece = piece;
        const DownloadRangePlan::Piece& stretch = plan_.piece(piece);
        launch(transfer, stretch.next, stretch.end == plan_.total() ? -1 : stretch.end);
    };
    if (!(segmented_ && confirmed_)) {
        // One connection at a time, whichever holds the body going on alone; a
        // single connection is no extra one, whatever the host refused before.
        if (busyCount() > 0)
            return;
        if (const int piece = plan_.claim(0, kMinTakeOverBytes); piece >= 0)
            launchPiece(connection(0), piece);
        return;
    }
    const qint64 now = DownloadSpeedMeter::clockMs();
    for (int id = 0; id < maxConnections_; ++id) {
        CurlTransfer& transfer = connection(id);
        if (transfer.busy || transfer.retired || now < transfer.restUntilMs)
            continue;
        const int piece = plan_.claim(id, kMinTakeOverBytes);
        if (piece < 0)
            break;
        launchPiece(transfer, piece);
    }
}

void CurlDownloadSession::launch(CurlTransfer& transfer, qint64 from, qint64 to)
{
    transfer.prepare(from, to, from > 0 || planned_ ? validator_ : std::string());
    transfer.epoch = epoch_;
    transfer.busy = true;
    curl_multi_add_handle(multi_, transfer.easy());
}

void CurlDownloadSession::halt(CurlTransfer& transfer)
{
    if (!transfer.busy)
        return;
    curl_multi_remove_handle(multi_, transfer.easy());
    transfer.busy = false;
}

void CurlDownloadSession::haltStale()
{
    for (const auto& transfer : connections_) {
        if (transfer->busy && transfer->epoch != epoch_) {
            halt(*transfer);
            transfer->piece = -1;
        }
    }
}

std::size_t CurlDownloadSession::bodyIn(CurlTransfer& transfer, const char* data,
                                        std::size_t size)
{
    if (transfer.epoch != epoch_ || outcome_ || owner_.abandoned()) {
        transfer.endedOnPurpose = true;
        return 0;
    }
    // Without http headers to read, curl knows the size by the time data flows.
    if (!transfer.http() && !ftpSizeAsked_) {
        ftpSizeAsked_ = true;
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0)
            reportSize(length);
    }
    if (collectingPlaylist_)
        return collectPlaylist(transfer, data, size);
    if (sniffing_)
        return sniffIn(transfer, data, size);
    return writeBody(transfer, data, size);
}

std::size_t CurlDownloadSession::writeBody(CurlTransfer& transfer, const char* data,
                                           std::size_t size)
{
    if (!planned_) {
        if (!target_.writeAt(streamed_, data, size)) {
            failTarget();
            transfer.endedOnPurpose = true;
            return 0;
        }
        streamed_ += qint64(size);
        counted(size);
        return size;
    }
    std::size_t taken = 0;
    while (taken < size && transfer.piece >= 0) {
        const DownloadRangePlan::Piece& piece = plan_.piece(transfer.piece);
        if (piece.remaining() == 0) {
            // An answer that runs on goes on into a piece nobody fetches yet,
            // which saves a request; otherwise this piece ends here.
            const qint64 at = piece.end;
            const int next = transfer.askedTo() < 0 || transfer.askedTo() > at
                                 ? plan_.unownedAt(at)
                                 : -1;
            if (next < 0)
                break;
            plan_.release(transfer.piece, false);
            plan_.give(next, transfer.id());
            transfer.piece = next;
            continue;
        }
        const std::size_t take = std::size_t(std::min<qint64>(qint64(size - taken), piece.remaining()));
        if (!target_.writeAt(piece.next, data + taken, take)) {
            failTarget();
            transfer.endedOnPurpose = true;
            return 0;
        }
        plan_.advance(transfer.piece, qint64(take));
        taken += take;
    }
    counted(taken);
    // Another connection fetches what follows.
    if (taken < size)
        transfer.endedOnPurpose = true;
    return taken;
}

void CurlDownloadSession::counted(std::size_t bytes)
{
    setWritten(written_ + qint64(bytes));
    progress_.meter.add(qint64(bytes), DownloadSpeedMeter::clockMs());
}

void CurlDownloadSession::finishRequest(CurlTransfer& transfer, CURLcode result)
{
    halt(transfer);
    if (transfer.epoch != epoch_) {
        transfer.piece = -1;
        return;
    }
    if (outcome_)
        return;
    // A body that ended before its first bytes decided is judged by what came.
    if (sniffing_ && result == CURLE_OK) {
        switch (SniffBody(sniffed_, true)) {
        case BodyKind::HlsPlaylist:
            sniffing_ = false;
            collectingPlaylist_ = true;
            playlist_ = std::exchange(sniffed_, std::string());
            break;
        case BodyKind::DashManifest:
            fail(DownloadFailure::DashManifest, 0);
            return;
        default:
            if (!takeAsClip(transfer))
                return;
            break;
        }
    }
    if (collectingPlaylist_) {
        if (result != CURLE_OK) {
            failRequest(transfer, result);
            return;
        }
        end(SessionOutcome::End::Playlist);
        outcome_->playlist = std::exchange(playlist_, std::string());
        outcome_->playlistUrl = transfer.effectiveUrl();
        return;
    }
    const bool ended = result == CURLE_OK || (transfer.endedOnPurpose && result == CURLE_WRITE_ERROR);
    if (ended && !planned_ && result == CURLE_OK) {
        end(SessionOutcome::End::Finished);
        return;
    }
    // An empty body is complete with its headers: there is no piece to fetch.
    if (ended && planned_ && transfer.piece < 0 && plan_.complete())
        return;
    // Some hosts answer a range with less than was asked; what is left of the
    // piece is simply asked for again.
    const bool piecePartlyDone = result == CURLE_OK && transfer.bodyBytes() > 0;
    if (ended && planned_ && transfer.piece >= 0
        && (plan_.piece(transfer.piece).remaining() == 0 || piecePartlyDone)) {
        plan_.release(transfer.piece, false);
        transfer.piece = -1;
        return;
    }
    failRequest(transfer, result);
}

void CurlDownloadSession::failRequest(CurlTransfer& transfer, CURLcode result)
{
    const long status = result == CURLE_HTTP_RETURNED_ERROR ? transfer.status() : 0;
    const int piece = transfer.piece;
    transfer.piece = -1;
    if (status == 416) {
        // The host cannot serve the stretch: the body is not what the plan holds.
        // Refused from the first byte on, the body is empty: asked for without a range.
        askStartOver(planned_);
        return;
    }
    lastStatus_ = status;
    if (segmented_ && piece >= 0) {
        // A host that refuses more connections: go on with those it serves.
        if (transfer.bodyBytes() == 0 && othersWorking(transfer)) {
            plan_.release(piece, false);
            transfer.retired = ++transfer.refusals >= kMaxRefusals;
            transfer.restUntilMs = DownloadSpeedMeter::clockMs() + kRefusalRestMs;
            return;
        }
        const int failures = plan_.piece(piece).failures + 1;
        plan_.release(piece, true);
        if (failures <= kMaxPieceFailures)
            return;
    } else if (piece >= 0) {
        plan_.release(piece, false);
    }
    if (status >= 400 && status < 500)
        fail(DownloadFailure::HttpStatus, status);
    else
        end(SessionOutcome::End::BrokeOff);
}

bool CurlDownloadSession::othersWorking(const CurlTransfer& transfer) const
{
    return std::any_of(connections_.begin(), connections_.end(), [&](const auto& other) {
        return other.get() != &transfer && other->busy && !other->retired
               && other->epoch == epoch_;
    });
}

int CurlDownloadSession::busyCount() const
{
    return int(std::count_if(connections_.begin(), connections_.end(),
                             [](const auto& transfer) { return transfer->busy; }));
}

CurlTransfer& CurlDownloadSession::connection(int id)
{
    while (int(connections_.size()) <= id)
        connections_.push_back(
            std::make_unique<CurlTransfer>(int(connections_.size()), request_,
                                           static_cast<TransferListener&>(*this)));
    return *connections_[std::size_t(id)];
}

void CurlDownloadSession::reportSize(qint64 total)
{
    // Once per job, unless a start-over found a body of another size.
    if (total == reportedSize_)
        return;
    reportedSize_ = total;
    owner_.sizeKnown(total);
}

void CurlDownloadSession::setWritten(qint64 bytes)
{
    written_ = bytes;
    progress_.received.store(bytes, std::memory_order_relaxed);
}

bool CurlDownloadSession::failTarget()
{
    fail(DownloadFailure::TargetUnwritable, target_.lastError());
    return false;
}

void CurlDownloadSession::fail(DownloadFailure failure, qint64 detail)
{
    if (outcome_)
        return;
    end(SessionOutcome::End::Failed);
    outcome_->failure = failure;
    outcome_->detail = detail;
}

void CurlDownloadSession::end(SessionOutcome::End end)
{
    if (outcome_)
        return;
    SessionOutcome outcome;
    outcome.end = end;
    outcome.lastStatus = int(lastStatus_);
    outcome_ = outcome;
}

}  // namespace quenda
