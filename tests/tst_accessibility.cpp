#include "support/fake_platform.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace vantrel;
using namespace vantrel::test;

namespace {

QAccessibleInterface *accessibleControl(Form &form, const char *name)
{
    auto *control = form.widget().findChild<QWidget *>(QString::fromLatin1(name));
    return control ? QAccessible::queryAccessibleInterface(control) : nullptr;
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
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QByteArray>("control"); // empty: the window itself
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");

    QTest::newRow("main screen") << QByteArray("frmMenu") << QByteArray() << QAccessible::Window << "Main screen";
    QTest::newRow("main screen's Update")
        << QByteArray("frmMenu") << QByteArray("Command1") << QAccessible::Button << "Update";
    QTest::newRow("step 1") << QByteArray("frmUpdate") << QByteArray() << QAccessible::Window << "Vantrel - Step 1";
    QTest::newRow("step 1 Next without its ampersand")
        << QByteArray("frmUpdate") << QByteArray("Next") << QAccessible::Button << "Next";
    QTest::newRow("step 1 Cancel") << QByteArray("frmUpdate") << QByteArray("Cancel") << QAccessible::Button
                                   << "Cancel";
    QTest::newRow("banner") << QByteArray("frmUpdate") << QByteArray("Picture1") << QAccessible::Graphic
                            << "Product banner";
    QTest::newRow("header") << QByteArray("frmUpdate") << QByteArray("Image1") << QAccessible::Graphic
                            << "Company logo";
    QTest::newRow("welcome heading") << QByteArray("frmUpdate") << QByteArray("Welcometext") << QAccessible::StaticText
                                     << "Welcome!";
    QTest::newRow("title") << QByteArray("frmUpdate") << QByteArray("Label1") << QAccessible::StaticText << "Vantrel";
    QTest::newRow("step 2 connection status")
        << QByteArray("frmUpdate2") << QByteArray("Connectionstatus") << QAccessible::StaticText << "Connected";
    QTest::newRow("step 2 status box reads its line")
        << QByteArray("frmUpdate2") << QByteArray("Picture2") << QAccessible::Pane << "Connected";
    QTest::newRow("step 2 bar") << QByteArray("frmUpdate2") << QByteArray("UpdateStatus") << QAccessible::ProgressBar
                                << "Connection check progress";
    QTest::newRow("step 2 hidden End") << QByteArray("frmUpdate2") << QByteArray("CloseUpdate") << QAccessible::Button
                                       << "End";
    QTest::newRow("step 3 red computer") << QByteArray("frmUpdate3") << QByteArray("Image5") << QAccessible::Graphic
                                         << "Computer with a red screen";
    QTest::newRow("step 3 blue computer")
        << QByteArray("frmUpdate3") << QByteArray("Image2") << QAccessible::Graphic << "Computer with a blue screen";
    QTest::newRow("step 3 bar") << QByteArray("frmUpdate3") << QByteArray("UpdateStatus") << QAccessible::ProgressBar
                                << "Download progress";
    QTest::newRow("step 3 download status")
        << QByteArray("frmUpdate3") << QByteArray("Label3") << QAccessible::StaticText << "Connected";
    QTest::newRow("step 3 Finish") << QByteArray("frmUpdate3") << QByteArray("cmdFin") << QAccessible::Button
                                   << "Finish";
    QTest::newRow("engraved rule") << QByteArray("frmUpdate3") << QByteArray("Line1(1)") << QAccessible::Separator
                                   << QString();
}

void tst_Accessibility::controlsHaveNameAndRole()
{
    QFETCH(QByteArray, window);
    QFETCH(QByteArray, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);

    TestWindows set;
    Form &form = formNamed(*set.windows, window);
    QAccessibleInterface *interface = control.isEmpty() ? QAccessible::queryAccessibleInterface(&form.widget())
                                                        : accessibleControl(form, control.constData());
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
    QAccessibleInterface *next = accessibleControl(set->frmUpdate, "Next");
    QVERIFY(next);
    QCOMPARE(next->text(QAccessible::Accelerator),
             QKeySequence(Qt::ALT | Qt::Key_N).toString(QKeySequence::NativeText));
    QVERIFY(next->actionInterface());
    QVERIFY(next->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // A screen reader's press is a click, through the bound handler.
    set->frmMenu.setVisible(true);
    set->frmUpdate.setVisible(true);
    accessibleControl(set->frmUpdate, "Cancel")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmMenu.isShown());
}

void tst_Accessibility::iconNameFollowsThePictureAHandlerCopies()
{
    TestWindows set;
    QAccessibleInterface *image2 = accessibleControl(set->frmUpdate3, "Image2");
    QCOMPARE(image2->text(QAccessible::Name), QStringLiteral("Computer with a blue screen"));
    // The chaser's wrap turns the left computer red, its next step blue again.
    tick(set->frmUpdate3, "Timer1", 7);
    QCOMPARE(image2->text(QAccessible::Name), QStringLiteral("Computer with a red screen"));
    tick(set->frmUpdate3, "Timer1");
    QCOMPARE(image2->text(QAccessible::Name), QStringLiteral("Computer with a blue screen"));
}

void tst_Accessibility::statusLineNameFollowsItsCaption()
{
    TestWindows set;
    set->start();
    click(set->frmMenu, "Command1");
    click(set->frmUpdate, "Next");
    QCOMPARE(accessibleControl(set->frmUpdate2, "Connectionstatus")->text(QAccessible::Name),
             QStringLiteral("Connecting..."));
    QCOMPARE(accessibleControl(set->frmUpdate2, "Picture2")->text(QAccessible::Name), QStringLiteral("Connecting..."));

    tickWhileEnabled(set->frmUpdate2, "UpdateTimer", 100);
    QCOMPARE(accessibleControl(set->frmUpdate2, "Connectionstatus")->text(QAccessible::Name),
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
    click(set->frmMenu, "Command1");
    QWidget &stepOne = set->frmUpdate.widget();
    QVERIFY(QTest::qWaitForWindowActive(&stepOne));
    stepOne.findChild<QWidget *>(QStringLiteral("Picture1"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Next"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);

    QVERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmUpdate2.isShown());
    QCOMPARE(set->frmUpdate2.Connectionstatus.Caption(), QStringLiteral("Connecting..."));
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
