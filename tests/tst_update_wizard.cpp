#include "support/fake_platform.h"
#include "support/memory_sink.h"
#include "support/mini_http_server.h"

#include "app/update_wizard.h"
#include "platform/inet.h"

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace vantrel;
using namespace vantrel::test;

namespace {

QAccessible::Role roleOf(QWidget *widget)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->role() : QAccessible::NoRole;
}

// What the process-wide settings the wizard depends on are right now.
struct ProcessSettings
{
    bool systemProxy = QNetworkProxyFactory::usesSystemConfiguration();
    QStringList arial = QFont::substitutes(QStringLiteral("Arial"));
    QStringList comicSans = QFont::substitutes(QStringLiteral("Comic Sans MS"));
};

} // namespace

// The slots run in this order: the first one sees a process in which
// setUpApplication() has not been called yet.
class tst_UpdateWizard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usingTheWizardLeavesProcessSettingsAlone();
    void setUpApplicationSetsThemOnce();
    void cleanup();
};

void tst_UpdateWizard::usingTheWizardLeavesProcessSettingsAlone()
{
    // A host that chose not to follow the system's proxy settings for its
    // own requests keeps that choice; the wizard's download asks the
    // system's settings itself.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const ProcessSettings before;

    // A host that forgot the set-up hears of it, but gets a working wizard.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setUpApplication\\(\\) was not called")));
    auto wizard = std::make_unique<UpdateWizard>();
    wizard->open();
    QWidget *step1 = topLevel("frmUpdate");
    QVERIFY(step1);
    QVERIFY(step1->isVisible());
    QWidget *header = step1->findChild<QWidget *>(QStringLiteral("Image1"));
    QVERIFY(header);
    QCOMPARE(roleOf(header), QAccessible::Client);

    MiniHttpServer server;
    server.setResponse("/update.zip", MiniHttpServer::ok("PK"));
    MemorySink sink;
    Inet inet;
    QVERIFY(inet.OpenURL(server.url("/update.zip").toString(), sink).ok());
    QCOMPARE(sink.body, QByteArray("PK"));

    const ProcessSettings after;
    QCOMPARE(after.systemProxy, before.systemProxy);
    QCOMPARE(after.arial, before.arial);
    QCOMPARE(after.comicSans, before.comicSans);
}

void tst_UpdateWizard::setUpApplicationSetsThemOnce()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("setUpApplication")));
    const bool systemProxy = QNetworkProxyFactory::usesSystemConfiguration();
    setUpApplication();
    setUpApplication();

    // The proxy of the host's own requests stays the host's choice.
    const ProcessSettings settings;
    QCOMPARE(settings.systemProxy, systemProxy);
    // Qt keeps the substitutes' names in lower case.
    QCOMPARE(settings.arial, QStringList({QStringLiteral("liberation sans"), QStringLiteral("arimo")}));
    QCOMPARE(settings.comicSans, QStringList({QStringLiteral("comic neue"), QStringLiteral("comic sans")}));

    // Windows built from now on are heard as windows and pictures.
    UpdateWizard wizard;
    wizard.open();
    QWidget *step1 = topLevel("frmUpdate");
    QVERIFY(step1);
    QCOMPARE(roleOf(step1), QAccessible::Window);
    QWidget *header = step1->findChild<QWidget *>(QStringLiteral("Image1"));
    QVERIFY(header);
    QCOMPARE(roleOf(header), QAccessible::Graphic);
}

void tst_UpdateWizard::cleanup()
{
    // The wizard's windows go with the wizard.
    QTRY_COMPARE(QApplication::topLevelWidgets().size(), 0);
}

QTEST_MAIN(tst_UpdateWizard)
#include "tst_update_wizard.moc"
