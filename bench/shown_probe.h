#pragma once

#include "measure.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vantrel::bench {

// Ends the process as soon as its first window has been exposed and painted,
// printing the moment (CLOCK_MONOTONIC, the clock the runner reads before it
// starts the process) and the peak resident set up to then. The program's
// own behaviour is untouched: the probe only watches events.
class ShownProbe : public QObject
{
public:
    explicit ShownProbe(QCoreApplication &application) { application.installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_seen) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                m_seen = true;
                // The expose is painted while it is delivered; the zero timer
                // runs once that has happened.
                QTimer::singleShot(0, [] { report(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    [[noreturn]] static void report()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("shown_ns=%lld\n", (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec);
        std::printf("vmhwm_bytes=%lld\n", peakResidentBytes());
        std::fflush(stdout);
        std::_Exit(0);
    }

    bool m_seen = false;
};

} // namespace vantrel::bench
