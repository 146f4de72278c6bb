#pragma once

#include "platform/delta_index.h"
#include "platform/delta_scan.h"

#include <QtGlobal>

#include <vector>

namespace vantrel {

// One piece of the new package, in the package's order: its bytes
// [newOffset, newOffset + length) are either copied from the old package's
// [oldOffset, oldOffset + length) or fetched from the server.
struct DeltaPiece
{
    enum class Source { Old, Server };
    Source source = Source::Server;
    qint64 newOffset = 0;
    qint64 length = 0;
    // Where the bytes lie in the old package; only for Source::Old.
    qint64 oldOffset = 0;

    bool operator==(const DeltaPiece &) const = default;
};

// How to build the new package from the old one: pieces that follow each
// other without a gap from the first byte of the new package to its last.
// Each Server piece is one range request; two Server pieces never touch,
// nor two Old pieces that continue each other in the old package.
struct DeltaPlan
{
    std::vector<DeltaPiece> pieces;

    qint64 fetchedBytes() const;
    int requests() const;
    // The whole package in one piece from the server: a full download.
    bool full() const;
};

struct DeltaPlanLimits
{
    // Old bytes between two fetched runs that are fetched with them, so that
    // a short run costs no request of its own.
    qint64 mergedGapBytes = 16 * 1024;
    // At most this many range requests: beyond it the shortest gaps are
    // fetched too.
    int maxRequests = 64;
    // Above this share of the package fetched, the plan is a full download.
    double fullDownloadAbove = 0.70;
};

// The plan that scan, of the old package against index, gives.
DeltaPlan planDelta(const DeltaIndex &index, const DeltaScan &scan, const DeltaPlanLimits &limits = {});

} // namespace vantrel
