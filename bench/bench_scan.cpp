// The scan of a kept package against the block index of a new one, as the
// program will run it before an update: the old package read once, the
// plan made from what was found.
//   bench_scan OLD.zip update.zip.delta
// Prints scan_s (reading the index not included), the plan's fetched_bytes
// and requests, index_bytes, and the peak resident set before the index was
// read (vmhwm_rest_bytes) and at the end (vmhwm_bytes).

#include "measure.h"
#include "platform/blake2b.h"
#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "platform/delta_plan.h"
#include "platform/delta_scan.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>

using namespace vantrel;

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_scan OLD.zip update.zip.delta\n");
        return 2;
    }
    const long long resting = bench::peakResidentBytes();
    qint64 indexBytes = 0;
    ResultWith<DeltaIndex> index = Result(Result::Kind::Package, QStringLiteral("not read"));
    {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_scan: %s\n", qPrintable(file.errorString()));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        indexBytes = bytes.size();
        index = DeltaIndex::parse(bytes);
    }
    if (!index) {
        std::fprintf(stderr, "bench_scan: %s\n", qPrintable(index.errorString()));
        return 1;
    }
    FileSource old;
    if (const ResultWith<bool> opened = old.open(QString::fromLocal8Bit(argv[1])); !opened || !*opened) {
        std::fprintf(stderr, "bench_scan: %s\n", opened ? "no such file" : qPrintable(opened.errorString()));
        return 1;
    }
    const std::atomic_bool never{false};
    const auto started = std::chrono::steady_clock::now();
    const ResultWith<DeltaScan> scan = scanDelta(*index, old, never);
    if (!scan) {
        std::fprintf(stderr, "bench_scan: %s\n", qPrintable(scan.errorString()));
        return 1;
    }
    const DeltaPlan plan = planDelta(*index, *scan);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("scan_s=%.6f\nfetched_bytes=%lld\nrequests=%d\nfound_blocks=%lld\nblock_hashes=%lld\n"
                "index_bytes=%lld\nhash=%s\nvmhwm_rest_bytes=%lld\nvmhwm_bytes=%lld\n",
                took.count(), plan.fetchedBytes(), plan.requests(), scan->foundBlocks(), scan->blockHashes, indexBytes,
                Blake2b::implementation(), resting, bench::peakResidentBytes());
    return 0;
}
