#include "host_window.h"

#include <vantrel/update_wizard.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

namespace {

QWidget *topLevel(const char *name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name)) {
            return widget;
        }
    }
    return nullptr;
}

void clickUpdate(HostWindow &host)
{
    auto *toolBar = host.findChild<QToolBar *>();
    QVERIFY(toolBar);
    QWidget *button = toolBar->widgetForAction(host.updateAction());
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestHostWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void updateOpensStepOne();
    void cancelComesBackToTheHostWindow();
    void wizardHasItsPictures();
    void cleanup();
};

void TestHostWindow::initTestCase()
{
    // As the host program's main does.
    vantrel::setUpApplication();
}

void TestHostWindow::updateOpensStepOne()
{
    HostWindow host;
    host.show();
    QVERIFY(!topLevel("frmUpdate"));

    clickUpdate(host);

    QWidget *step1 = topLevel("frmUpdate");
    QVERIFY(step1);
    QVERIFY(step1->isVisible());
    QCOMPARE(step1->windowTitle(), QStringLiteral("Vantrel - Step 1"));
    QVERIFY(host.isVisible());
    QVERIFY(!topLevel("frmMenu"));
}

void TestHostWindow::cancelComesBackToTheHostWindow()
{
    HostWindow host;
    host.show();
    clickUpdate(host);
    QWidget *step1 = topLevel("frmUpdate");
    QVERIFY(step1);
    // The host may have stepped aside while the wizard runs; Cancel must
    // bring it back rather than the stand-in main screen.
    host.hide();

    auto *cancel = step1->findChild<QPushButton *>(QStringLiteral("Cancel"));
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);

    QVERIFY(!step1->isVisible());
    QVERIFY(host.isVisible());
    QVERIFY(!topLevel("frmMenu"));
}

void TestHostWindow::wizardHasItsPictures()
{
    // The pictures are Qt resources in an object library beside the static
    // library; a package that left it out would link and show blank pages.
    const QImage banner(QStringLiteral(":/assets/banner.bmp"));
    QVERIFY(!banner.isNull());
    QCOMPARE(banner.size(), QSize(98, 293));

    HostWindow host;
    host.show();
    clickUpdate(host);
    QWidget *step1 = topLevel("frmUpdate");
    QVERIFY(step1);
    // The host sees only the public header: the wizard's widgets are plain
    // QWidgets to it, which show their pictures as a property.
    auto *bannerBox = step1->findChild<QWidget *>(QStringLiteral("Picture1"));
    QVERIFY(bannerBox);
    QCOMPARE(bannerBox->property("picture").value<QPixmap>().size(), banner.size());
    auto *header = step1->findChild<QWidget *>(QStringLiteral("Image1"));
    QVERIFY(header);
    QVERIFY(!header->property("picture").value<QPixmap>().isNull());
}

void TestHostWindow::cleanup()
{
    // The wizard's windows go with the host window that owns the wizard.
    QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
}

QTEST_MAIN(TestHostWindow)
#include "tst_host_window.moc"
