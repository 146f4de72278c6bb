#pragma once

#include "support/fake_platform.h"
#include "support/mini_http_server.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace vantrel::test {

// Step 3 reached through the wizard the way a user reaches it, downloading
// from a loopback server into a program folder (a temporary one unless given).
class StepThree
{
public:
    explicit StepThree(const InetSettings &inet = {}, const QString &host = QString(),
                       const QString &folder = QString());

    // Walks the wizard again from the main screen to step 3.
    void reachStepThree();
    // Clicks Update and returns once its handler has ended.
    void update();
    // Serves package as a good answer, then clicks Update.
    void update(const QByteArray &package);

    QString zipPath() const;
    FrmUpdate3 &page() { return set->frmUpdate3; }

    QTemporaryDir ownFolder;
    QString folder;
    MiniHttpServer server;
    TestWindows set;
};

// The page after a download that arrived and was written.
void verifyFinished(FrmUpdate3 &page);
// The page after a first download that failed, showing status.
void verifyFailed(FrmUpdate3 &page, const QString &status);

// Runs action once, on the first turn of the event loop on which condition
// holds; the poll ends with its owner at the latest.
void once(QObject *owner, std::function<bool()> condition, std::function<void()> action);

} // namespace vantrel::test
