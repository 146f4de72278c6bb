#include "support/fake_platform.h"

#include <QTest>

using namespace vantrel;
using namespace vantrel::test;

class tst_Indicators : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void chaserRunsOneSegmentPerTick();
    void chaserGoesOnFromWhereItStopped();
    void busyBar_data();
    void busyBar();
};

void tst_Indicators::cleanup()
{
    verifyNoWindowLeft();
}

// Fourteen ticks: two full runs of the chaser from a new window. After each
// tick exactly one segment is red and Image2 shows the red screen only on the
// wrap tick; Label1(8) is never touched.
void tst_Indicators::chaserRunsOneSegmentPerTick()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    const qint64 red = page.Image3.Picture().cacheKey();
    const qint64 blue = page.Image4.Picture().cacheKey();
    QCOMPARE(page.Image2.Picture().toImage(), page.Image4.Picture().toImage());
    QCOMPARE(page.Label1(1).BackColor(), colorBlack);

    const int expectedLit[] = {2, 3, 4, 5, 6, 7, 1};
    for (int tickNumber = 1; tickNumber <= 14; ++tickNumber) {
        page.Timer1_Timer();
        const int lit = expectedLit[(tickNumber - 1) % 7];
        for (int segment = 1; segment <= 8; ++segment) {
            QCOMPARE(page.Label1(segment).BackColor(), segment == lit ? colorRed : colorBlack);
        }
        QCOMPARE(page.Image2.Picture().cacheKey(), lit == 1 ? red : blue);
    }
    QVERIFY(page.Image3.Visible() == false && page.Image4.Visible() == false);
}

void tst_Indicators::chaserGoesOnFromWhereItStopped()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    for (int i = 0; i < 4; ++i) {
        page.Timer1_Timer();
    }
    QCOMPARE(page.Label1(5).BackColor(), colorRed);
    // The download handler puts the lit segment out; the next tick is as if
    // nothing had happened.
    page.Label1(5).setBackColor(colorBlack);
    page.Timer1_Timer();
    QCOMPARE(page.Label1(5).BackColor(), colorBlack);
    QCOMPARE(page.Label1(6).BackColor(), colorRed);
}

void tst_Indicators::busyBar_data()
{
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("after");
    QTest::newRow("empty") << 0.0f << 2.0f;
    QTest::newRow("94 is not reset") << 94.0f << 96.0f;
    QTest::newRow("96 resets and rises in one tick") << 96.0f << 2.0f;
    QTest::newRow("a completed bar resets") << 100.0f << 2.0f;
    QTest::newRow("just above 94") << 94.5f << 2.0f;
}

void tst_Indicators::busyBar()
{
    QFETCH(float, from);
    QFETCH(float, after);
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    page.UpdateStatus.setValue(from);
    page.Timer2_Timer();
    QCOMPARE(page.UpdateStatus.Value(), after);
    // A full cycle is 48 ticks, never resting at 0, 98 or 100.
    page.UpdateStatus.setValue(0);
    for (int i = 0; i < 48 * 3; ++i) {
        page.Timer2_Timer();
        const float value = page.UpdateStatus.Value();
        QVERIFY(value >= 2.0f && value <= 96.0f);
    }
    QCOMPARE(page.UpdateStatus.Value(), 96.0f);
}

QTEST_MAIN(tst_Indicators)
#include "tst_indicators.moc"
