// The reference program: one window, a button and two labels, and nothing of
// Vantrel.
//   bench_minimal shown              ends once the window has been shown
//   bench_minimal idle SECONDS       sits idle, prints its CPU per second
//   bench_minimal animate SECONDS    steps a progress bar every 15 ms and
//                                    recolours a label every 100 ms, the
//                                    same work as step 3's two indicators
#include "shown_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QString mode = arguments.value(1);
    std::unique_ptr<vantrel::bench::ShownProbe> shown;
    if (mode == QLatin1String("shown")) {
        shown = std::make_unique<vantrel::bench::ShownProbe>(application);
    }

    QWidget window;
    window.resize(480, 360);
    auto *button = new QPushButton(QStringLiteral("&Update"), &window);
    button->setGeometry(180, 280, 120, 32);
    auto *title = new QLabel(QStringLiteral("Vantrel"), &window);
    title->setGeometry(20, 20, 440, 32);
    auto *status = new QLabel(QStringLiteral("Connected"), &window);
    status->setGeometry(20, 200, 440, 24);
    status->setAutoFillBackground(true);
    auto *bar = new QProgressBar(&window);
    bar->setGeometry(20, 240, 440, 16);
    bar->setVisible(mode == QLatin1String("animate"));

    QTimer chaser;
    QTimer busy;
    if (mode == QLatin1String("animate")) {
        int step = 0;
        chaser.setInterval(100);
        QObject::connect(&chaser, &QTimer::timeout, [status, step]() mutable {
            QPalette palette = status->palette();
            palette.setColor(QPalette::Window, ++step % 2 ? Qt::red : Qt::black);
            status->setPalette(palette);
        });
        busy.setInterval(15);
        QObject::connect(&busy, &QTimer::timeout, [bar] { bar->setValue(bar->value() > 94 ? 0 : bar->value() + 2); });
        chaser.start();
        busy.start();
    }
    window.show();
    if (mode == QLatin1String("shown")) {
        return QApplication::exec();
    }

    const double seconds = arguments.value(2).toDouble();
    QElapsedTimer wall;
    const double cpuBefore = vantrel::bench::cpuSeconds();
    wall.start();
    QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::quit(); });
    QApplication::exec();
    const double used = vantrel::bench::cpuSeconds() - cpuBefore;
    std::printf("cpu_per_s=%.5f\n", used / (double(wall.nsecsElapsed()) / 1e9));
    return 0;
}
