#include "support/step_three.h"

#include <QDir>
#include <QTest>
#include <QTimer>

namespace vantrel::test {

StepThree::StepThree(const InetSettings &inet, const QString &host, const QString &folder)
    : folder(folder.isEmpty() ? ownFolder.path() : folder)
    , set(inet, host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(server.port()) : host)
{
    set.fakes.programFolder.folder = this->folder;
    set->start();
    reachStepThree();
}

void StepThree::reachStepThree()
{
    click(set->frmMenu, "Command1");
    click(set->frmUpdate, "Next");
    tickWhileEnabled(set->frmUpdate2, "CheckConnect", 1);
    tickWhileEnabled(set->frmUpdate2, "UpdateTimer", 60);
    click(set->frmUpdate2, "NextButton");
}

void StepThree::update()
{
    click(page(), "cmdupdate");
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

void verifyFailed(FrmUpdate3 &page, const QString &status)
{
    QCOMPARE(page.Label3.Caption(), status);
    QCOMPARE(page.Welcometext.Caption(), QStringLiteral("Update Failed..."));
    QCOMPARE(page.Label2.Caption(), QStringLiteral("The update could not be downloaded. Please check your connection, "
                                                   "then click the Update button to try again."));
    QCOMPARE(page.UpdateStatus.Value(), 0.0f);
    QVERIFY(page.cmdupdate.Enabled());
    QVERIFY(!page.cmdFin.Enabled());
    verifyIndicatorsDark(page);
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
