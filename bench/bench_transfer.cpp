// One download through the transfer control into a package writer, without
// the windows, for the receive-buffer sweep of bench/receive_sweep.sh:
//   bench_transfer URL FOLDER RECEIVE_KIB
// prints the seconds from the request to update.zip replaced, the CPU
// seconds of the process meanwhile and its peak memory above the peak
// before, one figure a line.
#include "measure.h"

#include "platform/inet.h"
#include "platform/package_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

using namespace vantrel;
using namespace vantrel::bench;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_transfer URL FOLDER RECEIVE_KIB\n");
        return 2;
    }
    InetSettings settings;
    settings.receiveBytes = qint64(std::atoll(argv[3])) * 1024;
    Inet inet;
    inet.setSettings(settings);
    PackageWriter writer;
    if (const Result opened = writer.open(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("update.zip")));
        !opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorString()));
        return 1;
    }

    const long long restingPeak = peakResidentBytes();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const Result result = inet.OpenURL(QString::fromLocal8Bit(argv[1]), writer);
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(result.errorString()));
        return 1;
    }
    if (const Result committed = inet.runOnTransferThread(writer, [&] { return writer.commit(); }); !committed) {
        std::fprintf(stderr, "replace failed: %s\n", qPrintable(committed.errorString()));
        return 1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("seconds=%.4f\ncpu=%.4f\npeak_mib=%.1f\n", seconds, cpuSeconds() - cpuBefore,
                double(peakResidentBytes() - restingPeak) / (1 << 20));
    return 0;
}
