// Drives the real program's windows for the benchmarks:
//   bench_update download HOST FOLDER   reach step 3, click Update, let the
//                                       package arrive and be written; with
//                                       VANTREL_PUBLIC_KEY set, its signature
//                                       fetched and checked too; the time
//                                       until the page has painted its
//                                       outcome, and until the handler's end;
//                                       with VANTREL_RETRY_DELAY_MS, that
//                                       many milliseconds of backoff between
//                                       tries
//   bench_update indicators SECONDS [probe]
//                                       step 3's chaser and busy bar running,
//                                       no transfer
//   bench_update menu SECONDS           the main screen sitting idle
// and prints its figures as key=value lines.
#include "measure.h"

#include "app/update_wizard.h"
#include "app/window_set.h"
#include "platform/ports.h"
#include "standins/standins.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

// The ports stood in for: no box ever opens, nothing is started, and the
// connection query always finds one connection. A failure is reported on
// standard error.
struct Ports : test::FakePlatform
{
    Ports()
    {
        messageBoxes.onFailure = [](const QString &text) {
            std::fprintf(stderr, "failure: %s\n", qPrintable(text));
        };
    }
};

void click(const CommandButton &button)
{
    qobject_cast<QAbstractButton *>(&button.object())->click();
}

QTimer *timerOf(const Timer &timer)
{
    return qobject_cast<QTimer *>(&timer.object());
}

// Walks the wizard the way a user does, up to step 3 with Update enabled.
// Step 2's own timers run at their real pace.
void reachStepThree(WindowSet &windows)
{
    // The program's step 2 asks the system's own connection query, which on
    // Linux loads the transfer's module; the stand-in that keeps the walk
    // off this machine's network does not, so the system's is asked once
    // here, as the program's first check asks it, and its answer dropped.
    (void)makeSystemConnectionQuery()->enumConnections();
    windows.start();
    click(windows.frmMenu.Command1);
    click(windows.frmUpdate.Next);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (windows.frmUpdate2.NextButton.Enabled()) {
            loop.quit();
        }
    });
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    click(windows.frmUpdate2.NextButton);
    if (!windows.frmUpdate3.cmdupdate.Enabled()) {
        std::fprintf(stderr, "step 3 not reached\n");
        std::exit(2);
    }
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The gaps between consecutive ticks, the first one counted from start.
std::vector<double> gapsFrom(double start, const std::vector<double> &ticks)
{
    std::vector<double> gaps;
    double previous = start;
    for (double tick : ticks) {
        gaps.push_back(tick - previous);
        previous = tick;
    }
    return gaps;
}

double maxOf(const std::vector<double> &values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

// The moment a label is first painted with a text: when the user sees it.
class PaintedWith : public QObject
{
public:
    PaintedWith(QLabel &label, const QString &text, std::function<double()> now)
        : m_label(label)
        , m_text(text)
        , m_now(std::move(now))
    {
        label.installEventFilter(this);
    }
    bool seen() const { return m_at >= 0; }
    double at() const { return m_at; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_label && event->type() == QEvent::Paint && !seen() && m_label.text() == m_text) {
            m_at = m_now();
        }
        return false;
    }

private:
    QLabel &m_label;
    QString m_text;
    std::function<double()> m_now;
    double m_at = -1;
};

int download(const QString &host, const QString &folder)
{
    Ports ports;
    ports.programFolder.folder = folder;
    Services services = ports.services({}, host);
    // The signed runs give the packages' minisign public key; without it the
    // package is taken unsigned, whatever key the build has.
    services.updatePublicKeys = splitPublicKeys(qEnvironmentVariable("VANTREL_PUBLIC_KEY"));
    // The read-size sweep sets the size of each read from the reply.
    if (const qint64 kib = qEnvironmentVariableIntValue("VANTREL_READ_KIB"); kib > 0) {
        services.inet.readBytes = kib * 1024;
    }
    // A row may set the backoff between tries; the rows of a cut download
    // measure the program's own wait with the rest.
    bool delayGiven = false;
    if (const int delay = qEnvironmentVariableIntValue("VANTREL_RETRY_DELAY_MS", &delayGiven); delayGiven) {
        services.inet.retryDelay = std::chrono::milliseconds(delay);
    }
    WindowSet windows(services);
    reachStepThree(windows);
    FrmUpdate3 &page = windows.frmUpdate3;

    QElapsedTimer clock;
    clock.start();
    auto now = [&clock] {
        return double(clock.nsecsElapsed()) / 1e6;
    };

    // Ticks of the chaser while the package arrives, seen by a second
    // listener on its own timer.
    std::vector<double> chaserTicks;
    QObject::connect(timerOf(page.Timer1), &QTimer::timeout, [&] {
        if (page.Inet1.StillExecuting()) {
            chaserTicks.push_back(now());
        }
    });
    // A 1 ms probe: any longer gap between its ticks is time in which the
    // event loop was not running.
    std::vector<double> probeTicks;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] { probeTicks.push_back(now()); });

    // The page has shown the outcome once its status line is painted with it.
    PaintedWith shown(static_cast<QLabel &>(page.Label3.object()), QStringLiteral("Download Complete"), now);

    // The program's peak before the click: what the download adds is measured
    // against it.
    const long long restingPeak = peakResidentBytes();

    // The click comes from the event loop, as a user's click does. A local
    // loop, since quitting the application would close the windows.
    double clicked = 0;
    double returned = 0;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        probe.start();
        clicked = now();
        click(page.cmdupdate);
        returned = now();
        probe.stop();
        loop.quit();
    });
    loop.exec();
    // A page that reached its outcome only as the handler returned paints it
    // now.
    QElapsedTimer painting;
    painting.start();
    while (!shown.seen() && page.Label3.Caption() == QStringLiteral("Download Complete") && painting.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // Every probe tick falls inside the handler's waits (the transfer, the
    // check, the flush and the replace): the gaps between them, and from the
    // last one to the handler's return, are the handler's blocks.
    const std::vector<double> transferBlocks = gapsFrom(clicked, probeTicks);
    const double transferEnded = probeTicks.empty() ? clicked : probeTicks.back();
    const double writeBlock = returned - transferEnded;
    // The chaser's gaps include the wait from its last tick to the page's
    // outcome, where it stops, so that a transfer shorter than one interval
    // still counts; the freeing of the replaced file comes after that.
    const double chaserStopped = shown.seen() ? shown.at() : transferEnded;
    std::vector<double> chaserGaps = gapsFrom(clicked, chaserTicks);
    chaserGaps.push_back(chaserStopped - (chaserTicks.empty() ? clicked : chaserTicks.back()));

    const bool finished = page.Label3.Caption() == QStringLiteral("Download Complete");
    std::printf("page=%s\n", finished && shown.seen() ? "finished" : qPrintable(page.Label3.Caption()));
    std::printf("shown_s=%.4f\n", (shown.at() - clicked) / 1e3);
    std::printf("handler_s=%.4f\n", (returned - clicked) / 1e3);
    std::printf("write_s=%.4f\n", writeBlock / 1e3);
    std::printf("chaser_ticks=%zu\n", chaserTicks.size());
    std::printf("chaser_gap_max_ms=%.2f\n", maxOf(chaserGaps));
    std::printf("chaser_gap_p99_ms=%.2f\n", percentile(chaserGaps, 0.99));
    std::printf("block_transfer_max_ms=%.2f\n", maxOf(transferBlocks));
    std::printf("block_handler_max_ms=%.2f\n", std::max(maxOf(transferBlocks), writeBlock));
    std::printf("vmhwm_bytes=%lld\n", peakResidentBytes());
    std::printf("vmhwm_rest_bytes=%lld\n", restingPeak);
    return finished ? 0 : 1;
}

// Runs the event loop for the given time and prints the CPU it used per
// second of wall time.
void idleFor(double seconds)
{
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuSeconds() - cpuBefore;
    std::printf("cpu_per_s=%.5f\n", used / (double(wall.nsecsElapsed()) / 1e9));
}

// Step 3's chaser and busy bar with no transfer: the CPU they cost, the
// chaser's gaps, and with the 1 ms probe the longest block of the loop.
int indicators(double seconds, bool withProbe)
{
    Ports ports;
    WindowSet windows(ports.services());
    reachStepThree(windows);
    FrmUpdate3 &page = windows.frmUpdate3;

    QElapsedTimer clock;
    clock.start();
    auto now = [&clock] {
        return double(clock.nsecsElapsed()) / 1e6;
    };
    std::vector<double> chaserTicks;
    int busyTicks = 0;
    QObject::connect(timerOf(page.Timer1), &QTimer::timeout, [&] { chaserTicks.push_back(now()); });
    QObject::connect(timerOf(page.Timer2), &QTimer::timeout, [&] { ++busyTicks; });
    std::vector<double> probeTicks;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] { probeTicks.push_back(now()); });
    if (withProbe) {
        probe.start();
    }

    const double started = now();
    page.Timer1.setEnabled(true);
    page.Timer2.setEnabled(true);
    idleFor(seconds);
    std::printf("chaser_ticks=%zu\n", chaserTicks.size());
    std::printf("busy_ticks=%d\n", busyTicks);
    std::printf("chaser_gap_max_ms=%.2f\n", maxOf(gapsFrom(started, chaserTicks)));
    std::printf("chaser_gap_p99_ms=%.2f\n", percentile(gapsFrom(started, chaserTicks), 0.99));
    if (withProbe) {
        std::printf("block_max_ms=%.2f\n", maxOf(gapsFrom(started, probeTicks)));
    }
    return chaserTicks.empty() || busyTicks == 0 ? 1 : 0;
}

int menu(double seconds)
{
    Ports ports;
    WindowSet windows(ports.services());
    windows.start();
    idleFor(seconds);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    setUpApplication();
    const QStringList arguments = QApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("download") && arguments.size() == 4) {
        return download(arguments[2], arguments[3]);
    }
    if (mode == QLatin1String("indicators") && (arguments.size() == 3 || arguments.size() == 4)) {
        return indicators(arguments[2].toDouble(), arguments.value(3) == QLatin1String("probe"));
    }
    if (mode == QLatin1String("menu") && arguments.size() == 3) {
        return menu(arguments[2].toDouble());
    }
    std::fprintf(stderr, "usage: bench_update download HOST FOLDER | indicators SECONDS | menu SECONDS\n");
    return 2;
}
