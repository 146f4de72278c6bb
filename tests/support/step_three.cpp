#include "support/step_three.h"

#include "support/caption_fit.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstring>

namespace vantrel::test {

StepThree::StepThree(const InetSettings &inet, const QString &host, const QString &folder, const AdjustServices &adjust)
    : folder(folder.isEmpty() ? ownFolder.path() : folder)
    , set(inet, host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(server.port()) : host, adjust)
{
    set.fakes.programFolder.folder = this->folder;
    set->start();
    reachStepThree();
}

void StepThree::reachStepThree()
{
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    tickWhileEnabled(set->frmUpdate2.CheckConnect, 1);
    tickWhileEnabled(set->frmUpdate2.UpdateTimer, 60);
    click(set->frmUpdate2.NextButton);
}

void StepThree::update()
{
    click(page().cmdupdate);
}

void StepThree::update(const QByteArray &package)
{
    server.setResponse("/update.zip", MiniHttpServer::ok(package));
    update();
}

QString StepThree::zipPath() const
{
    return QDir(folder).filePath(QStringLiteral("update.zip"));
}

namespace {

void verifyIndicatorsDark(FrmUpdate3 &page)
{
    QVERIFY(!page.Timer1.Enabled());
    QVERIFY(!page.Timer2.Enabled());
    for (int segment = 1; segment <= 8; ++segment) {
        QCOMPARE(page.Label1(segment).BackColor(), colorBlack);
    }
    QCOMPARE(page.Image2.Picture().cacheKey(), page.Image4.Picture().cacheKey());
}

} // namespace

void verifyFinished(FrmUpdate3 &page)
{
    QCOMPARE(page.Label3.Caption(), QStringLiteral("Download Complete"));
    QCOMPARE(page.Welcometext.Caption(), QStringLiteral("Complete..."));
    QCOMPARE(page.UpdateStatus.Value(), 100.0f);
    QVERIFY(page.cmdFin.Enabled());
    QVERIFY(!page.cmdupdate.Enabled());
    QVERIFY(!page.Cancel.Enabled());
    verifyIndicatorsDark(page);
}

int litSegment(FrmUpdate3 &page)
{
    int lit = 0;
    for (int segment = 1; segment <= 8; ++segment) {
        if (page.Label1(segment).BackColor() == colorRed) {
            lit = segment;
        }
    }
    return lit;
}

QString explanation(FrmUpdate3 &page)
{
    // The zero-width space after a separator and the word joiner after a
    // hyphen show nothing.
    return page.Label2.Caption().remove(QChar(0x200B)).remove(QChar(0x2060));
}

QString overflowOf(const Label &label)
{
    auto &widget = static_cast<QLabel &>(label.object());
    return captionOverflow(widget, *widget.window());
}

QString crowdingOf(FrmUpdate3 &page)
{
    QWidget &window = page.widget();
    const auto *label = static_cast<QLabel *>(&page.Label2.object());
    const auto *icon = static_cast<QWidget *>(&page.Image2.object());
    const QRect box = label->geometry();
    const int top = icon->y() - label->fontMetrics().lineSpacing() / 2;
    const QRect band(box.left(), top, box.width(), box.bottom() - top + 1);
    const QString caption = page.Label2.Caption();
    const QImage drawn = window.grab(band).toImage();
    page.Label2.setCaption(QString());
    const QImage bare = window.grab(band).toImage();
    page.Label2.setCaption(caption);
    int rows = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        if (std::memcmp(drawn.constScanLine(y), bare.constScanLine(y), std::size_t(drawn.bytesPerLine())) != 0) {
            ++rows;
        }
    }
    if (rows == 0) {
        return QString();
    }
    return QStringLiteral("\"%1\" draws into %2 of the %3 device pixel rows from half a line above the icons "
                          "to the foot of the box")
        .arg(explanation(page))
        .arg(rows)
        .arg(drawn.height());
}

namespace {

void verifyStopped(FrmUpdate3 &page)
{
    for (const Label &label : {page.Label2, page.Label3, page.Welcometext}) {
        const QString overflow = overflowOf(label);
        QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
    }
    const QString crowding = crowdingOf(page);
    QVERIFY2(crowding.isEmpty(), qPrintable(crowding));
    QCOMPARE(page.UpdateStatus.Value(), 0.0f);
    QVERIFY(page.cmdupdate.Enabled());
    QVERIFY(!page.cmdFin.Enabled());
    verifyIndicatorsDark(page);
}

} // namespace

void verifyFailed(FrmUpdate3 &page, const QString &reason)
{
    QCOMPARE(page.Label3.Caption(), QStringLiteral("Download Failed"));
    QCOMPARE(page.Welcometext.Caption(), QStringLiteral("Update Failed..."));
    QVERIFY2(explanation(page).contains(reason), qPrintable(explanation(page)));
    verifyStopped(page);
}

void verifyWriteFailed(FrmUpdate3 &page, const QString &folder, const QString &reason, const QString &file)
{
    verifyFailed(page, reason);
    const QString text = explanation(page);
    const QString lead = file + QStringLiteral(" could not be written in ");
    QVERIFY2(text.startsWith(lead), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(": ") + reason), qPrintable(text));
    // The folder's path, or, when it is long, the path with folders left out
    // of its middle: its start, an ellipsis, and its end from a separator on.
    const QString path = QDir::toNativeSeparators(folder);
    const QString shown = text.mid(lead.size(), text.indexOf(QStringLiteral(": ") + reason) - lead.size());
    if (shown != path) {
        const qsizetype gap = shown.indexOf(QChar(0x2026));
        QVERIFY2(gap > 0, qPrintable(text));
        const QString head = shown.left(gap);
        const QString tail = shown.mid(gap + 1);
        QVERIFY2(path.startsWith(head) && path.endsWith(tail) && tail.startsWith(QDir::separator())
                     && head.size() + tail.size() < path.size(),
                 qPrintable(text));
    }
    QVERIFY2(!text.contains(QLatin1String("connection")), qPrintable(text));
}

void verifyCancelled(FrmUpdate3 &page)
{
    QCOMPARE(page.Label3.Caption(), QStringLiteral("Download Cancelled"));
    QCOMPARE(page.Welcometext.Caption(), QStringLiteral("Update Cancelled..."));
    QCOMPARE(page.Label2.Caption(), QStringLiteral("The download was cancelled. Click Update to start it again."));
    verifyStopped(page);
}

void once(QObject *owner, std::function<bool()> condition, std::function<void()> action)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, condition, action] {
        if (condition()) {
            poll->stop();
            poll->deleteLater();
            action();
        }
    });
    poll->start();
}

} // namespace vantrel::test
