#include "platform/delta_plan.h"

#include <algorithm>

namespace vantrel {

namespace {

using Source = DeltaPiece::Source;

// Appends a piece, joining it to the last one where it continues it.
void append(std::vector<DeltaPiece> &pieces, const DeltaPiece &piece)
{
    if (!pieces.empty()) {
        DeltaPiece &last = pieces.back();
        const bool continues = last.source == piece.source
                               && (piece.source == Source::Server || last.oldOffset + last.length == piece.oldOffset);
        if (continues) {
            last.length += piece.length;
            return;
        }
    }
    pieces.push_back(piece);
}

// The same pieces with the Old pieces in fetched turned into Server ones,
// joined to their neighbours.
std::vector<DeltaPiece> fetching(const std::vector<DeltaPiece> &pieces, const std::vector<bool> &fetched)
{
    std::vector<DeltaPiece> joined;
    joined.reserve(pieces.size());
    for (std::size_t at = 0; at < pieces.size(); ++at) {
        DeltaPiece piece = pieces[at];
        if (fetched[at]) {
            piece.source = Source::Server;
            piece.oldOffset = 0;
        }
        append(joined, piece);
    }
    return joined;
}

} // namespace

qint64 DeltaPlan::fetchedBytes() const
{
    qint64 bytes = 0;
    for (const DeltaPiece &piece : pieces) {
        bytes += piece.source == Source::Server ? piece.length : 0;
    }
    return bytes;
}

int DeltaPlan::requests() const
{
    return int(std::count_if(pieces.begin(), pieces.end(),
                             [](const DeltaPiece &piece) { return piece.source == Source::Server; }));
}

bool DeltaPlan::full() const
{
    return pieces.size() == 1 && pieces.front().source == Source::Server;
}

DeltaPlan planDelta(const DeltaIndex &index, const DeltaScan &scan, const DeltaPlanLimits &limits)
{
    std::vector<DeltaPiece> pieces;
    for (qint64 block = 0; block < index.blockCount(); ++block) {
        const qint64 at = scan.oldOffsets[std::size_t(block)];
        append(pieces, DeltaPiece{at == DeltaScan::missing ? Source::Server : Source::Old, index.blockOffset(block),
                                  index.blockLength(block), at == DeltaScan::missing ? 0 : at});
    }

    // Gaps: Old pieces with a Server piece on either side. The short ones are
    // fetched; then, while there are too many requests, the shortest of the
    // rest, each of which joins two requests into one.
    std::vector<std::size_t> gaps;
    for (std::size_t at = 1; at + 1 < pieces.size(); ++at) {
        if (pieces[at].source == Source::Old && pieces[at - 1].source == Source::Server
            && pieces[at + 1].source == Source::Server) {
            gaps.push_back(at);
        }
    }
    std::stable_sort(gaps.begin(), gaps.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a].length < pieces[b].length; });
    std::vector<bool> fetched(pieces.size(), false);
    int requests = DeltaPlan{pieces}.requests();
    for (const std::size_t gap : gaps) {
        if (pieces[gap].length > limits.mergedGapBytes && requests <= limits.maxRequests) {
            break;
        }
        fetched[gap] = true;
        --requests;
    }

    DeltaPlan plan{fetching(pieces, fetched)};
    if (index.packageLength > 0
        && double(plan.fetchedBytes()) > limits.fullDownloadAbove * double(index.packageLength)) {
        plan.pieces = {DeltaPiece{Source::Server, 0, index.packageLength, 0}};
    }
    return plan;
}

} // namespace vantrel
