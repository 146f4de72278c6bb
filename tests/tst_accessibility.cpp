#include "support/fake_platform.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace vantrel;
using namespace vantrel::test;

// A window of the set, or a control through its window's checked handle.
using Reach = QObject &(*)(WindowSet &);
Q_DECLARE_METATYPE(Reach)

namespace {

template<auto window>
QObject &windowOf(WindowSet &set)
{
    return (set.*window).widget();
}

template<auto window, auto control>
QObject &controlOf(WindowSet &set)
{
    return ((set.*window).*control).object();
}

QAccessibleInterface *accessibleOf(const Control &control)
{
    return QAccessible::queryAccessibleInterface(&control.object());
}

Form &formNamed(WindowSet &windows, const QByteArray &name)
{
    for (Form *form : windows.forms()) {
        if (name == form->layout().name) {
            return *form;
        }
    }
    qFatal("no window %s", name.constData());
}

// Every interface below a window's own, depth first.
void collect(QAccessibleInterface *parent, QList<QAccessibleInterface *> &out)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (QAccessibleInterface *child = parent->child(i)) {
            out.append(child);
            collect(child, out);
        }
    }
}

QStringList focusChain(QWidget &window, int stops)
{
    QStringList names;
    for (int i = 0; i < stops; ++i) {
        QWidget *focus = QApplication::focusWidget();
        names.append(focus ? focus->objectName() : QStringLiteral("<none>"));
        QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
    }
    return names;
}

} // namespace

class tst_Accessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void controlsHaveNameAndRole_data();
    void controlsHaveNameAndRole();
    void noControlIsANamelessClientArea();
    void buttonsAnnounceTheirAccessKey();
    void iconNameFollowsThePictureAHandlerCopies();
    void statusLineNameFollowsItsCaption();
    void tabWalksTheUsableControlsInLayoutOrder_data();
    void tabWalksTheUsableControlsInLayoutOrder();
    void spaceOnTheFocusedButtonClicksIt();
};

void tst_Accessibility::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Accessibility::controlsHaveNameAndRole_data()
{
    QTest::addColumn<Reach>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");

    using W = WindowSet;
    QTest::newRow("main screen") << Reach(windowOf<&W::frmMenu>) << QAccessible::Window << "Main screen";
    QTest::newRow("main screen's Update")
        << Reach(controlOf<&W::frmMenu, &FrmMenu::Command1>) << QAccessible::Button << "Update";
    QTest::newRow("step 1") << Reach(windowOf<&W::frmUpdate>) << QAccessible::Window << "Vantrel - Step 1";
    QTest::newRow("step 1 Next without its ampersand")
        << Reach(controlOf<&W::frmUpdate, &FrmUpdate::Next>) << QAccessible::Button << "Next";
    QTest::newRow("step 1 Cancel") << Reach(controlOf<&W::frmUpdate, &FrmUpdate::Cancel>) << QAccessible::Button
                                   << "Cancel";
    QTest::newRow("banner") << Reach(controlOf<&W::frmUpdate, &FrmUpdate::Picture1>) << QAccessible::Graphic
                            << "Product banner";
    QTest::newRow("header") << Reach(controlOf<&W::frmUpdate, &FrmUpdate::Image1>) << QAccessible::Graphic
                            << "Company logo";
    QTest::newRow("welcome heading") << Reach(controlOf<&W::frmUpdate, &FrmUpdate::Welcometext>)
                                     << QAccessible::StaticText << "Welcome!";
    QTest::newRow("title") << Reach(controlOf<&W::frmUpdate, &FrmUpdate::Label1>) << QAccessible::StaticText
                           << "Vantrel";
    QTest::newRow("step 2 connection status")
        << Reach(controlOf<&W::frmUpdate2, &FrmUpdate2::Connectionstatus>) << QAccessible::StaticText << "Connected";
    QTest::newRow("step 2 status box reads its line")
        << Reach(controlOf<&W::frmUpdate2, &FrmUpdate2::Picture2>) << QAccessible::Pane << "Connected";
    QTest::newRow("step 2 bar") << Reach(controlOf<&W::frmUpdate2, &FrmUpdate2::UpdateStatus>)
                                << QAccessible::ProgressBar << "Connection check progress";
    QTest::newRow("step 2 hidden End") << Reach(controlOf<&W::frmUpdate2, &FrmUpdate2::CloseUpdate>)
                                       << QAccessible::Button << "End";
    QTest::newRow("step 3 red computer") << Reach(controlOf<&W::frmUpdate3, &FrmUpdate3::Image5>)
                                         << QAccessible::Graphic << "Computer with a red screen";
    QTest::newRow("step 3 blue computer") << Reach(controlOf<&W::frmUpdate3, &FrmUpdate3::Image2>)
                                          << QAccessible::Graphic << "Computer with a blue screen";
    QTest::newRow("step 3 bar") << Reach(controlOf<&W::frmUpdate3, &FrmUpdate3::UpdateStatus>)
                                << QAccessible::ProgressBar << "Download progress";
    QTest::newRow("step 3 download status")
        << Reach(controlOf<&W::frmUpdate3, &FrmUpdate3::Label3>) << QAccessible::StaticText << "Connected";
    QTest::newRow("step 3 Finish") << Reach(controlOf<&W::frmUpdate3, &FrmUpdate3::cmdFin>) << QAccessible::Button
                                   << "Finish";
    QTest::newRow("engraved rule") << Reach([](WindowSet &set) -> QObject & {
        return set.frmUpdate3.Line1(1).object();
    }) << QAccessible::Separator << QString();
}

void tst_Accessibility::controlsHaveNameAndRole()
{
    QFETCH(Reach, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);

    TestWindows set;
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(&control(*set.windows));
    QVERIFY(interface);
    QCOMPARE(interface->role(), role);
    QCOMPARE(interface->text(QAccessible::Name), name);
}

void tst_Accessibility::noControlIsANamelessClientArea()
{
    TestWindows set;
    for (Form *form : set->forms()) {
        QList<QAccessibleInterface *> controls;
        collect(QAccessible::queryAccessibleInterface(&form->widget()), controls);
        QVERIFY(!controls.isEmpty());
        for (QAccessibleInterface *control : controls) {
            // The inside of a picture box is no control of its own; Qt
            // reports such a bare surface as a client area, which screen
            // readers pass over.
            if (control->object()->objectName().isEmpty()) {
                continue;
            }
            const QString where = QStringLiteral("%1.%2").arg(QString::fromLatin1(form->layout().name),
                                                              control->object()->objectName());
            QVERIFY2(control->role() != QAccessible::Client, qPrintable(where));
            // The chaser's segments are bare colour, the rules decoration;
            // whatever carries text, a picture or a value has a name.
            const auto *label = qobject_cast<QLabel *>(control->object());
            const bool decoration = control->role() == QAccessible::Separator || (label && label->text().isEmpty());
            QVERIFY2(decoration || !control->text(QAccessible::Name).isEmpty(), qPrintable(where));
        }
    }
}

void tst_Accessibility::buttonsAnnounceTheirAccessKey()
{
    TestWindows set;
    QAccessibleInterface *next = accessibleOf(set->frmUpdate.Next);
    QVERIFY(next);
    QCOMPARE(next->text(QAccessible::Accelerator),
             QKeySequence(Qt::ALT | Qt::Key_N).toString(QKeySequence::NativeText));
    QVERIFY(next->actionInterface());
    QVERIFY(next->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // A screen reader's press is a click, through the bound handler.
    set->frmMenu.setVisible(true);
    set->frmUpdate.setVisible(true);
    accessibleOf(set->frmUpdate.Cancel)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmMenu.isShown());
}

void tst_Accessibility::iconNameFollowsThePictureAHandlerCopies()
{
    TestWindows set;
    QAccessibleInterface *image2 = accessibleOf(set->frmUpdate3.Image2);
    QCOMPARE(image2->text(QAccessible::Name), QStringLiteral("Computer with a blue screen"));
    // The chaser's wrap turns the left computer red, its next step blue again.
    tick(set->frmUpdate3.Timer1, 7);
    QCOMPARE(image2->text(QAccessible::Name), QStringLiteral("Computer with a red screen"));
    tick(set->frmUpdate3.Timer1);
    QCOMPARE(image2->text(QAccessible::Name), QStringLiteral("Computer with a blue screen"));
}

void tst_Accessibility::statusLineNameFollowsItsCaption()
{
    TestWindows set;
    set->start();
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    QCOMPARE(accessibleOf(set->frmUpdate2.Connectionstatus)->text(QAccessible::Name), QStringLiteral("Connecting..."));
    QCOMPARE(accessibleOf(set->frmUpdate2.Picture2)->text(QAccessible::Name), QStringLiteral("Connecting..."));

    tickWhileEnabled(set->frmUpdate2.UpdateTimer, 100);
    QCOMPARE(accessibleOf(set->frmUpdate2.Connectionstatus)->text(QAccessible::Name),
             set->frmUpdate2.Connectionstatus.Caption());
    QVERIFY(set->frmUpdate2.Connectionstatus.Caption() != QStringLiteral("Connecting..."));
}

void tst_Accessibility::tabWalksTheUsableControlsInLayoutOrder_data()
{
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QStringList>("chain");

    QTest::newRow("step 1") << QByteArray("frmUpdate") << QStringList{"Picture1", "Next", "Cancel", "Picture1"};
    // Next and Back start disabled and End hidden: Tab passes them by.
    QTest::newRow("step 2") << QByteArray("frmUpdate2") << QStringList{"Picture1", "Cancel", "Picture2", "Picture1"};
    QTest::newRow("step 3") << QByteArray("frmUpdate3") << QStringList{"Picture2", "Cancel", "Picture1", "Picture2"};
}

void tst_Accessibility::tabWalksTheUsableControlsInLayoutOrder()
{
    QFETCH(QByteArray, window);
    QFETCH(QStringList, chain);

    TestWindows set;
    Form &form = formNamed(*set.windows, window);
    form.setVisible(true);
    QWidget &widget = form.widget();
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    widget.findChild<QWidget *>(chain.first())->setFocus(Qt::TabFocusReason);
    QCOMPARE(focusChain(widget, int(chain.size())), chain);
}

void tst_Accessibility::spaceOnTheFocusedButtonClicksIt()
{
    TestWindows set;
    set->start();
    click(set->frmMenu.Command1);
    QWidget &stepOne = set->frmUpdate.widget();
    QVERIFY(QTest::qWaitForWindowActive(&stepOne));
    static_cast<QWidget &>(set->frmUpdate.Picture1.object()).setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Next"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);

    QVERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmUpdate2.isShown());
    QCOMPARE(set->frmUpdate2.Connectionstatus.Caption(), QStringLiteral("Connecting..."));
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
