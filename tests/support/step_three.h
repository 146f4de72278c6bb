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
    explicit StepThree(const InetSettings &inet = quickRetries(), const QString &host = QString(),
                       const QString &folder = QString(), const AdjustServices &adjust = {});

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
// The page after a first download that failed for reason: the short status
// in Label3, and reason, whole, in Label2, which shows all of its text.
void verifyFailed(FrmUpdate3 &page, const QString &reason);
// The same after file (update.zip, or a file kept beside it) could not be
// written in folder: Label2 names the file, the folder (a long one with
// folders left out of its middle) and reason.
void verifyWriteFailed(FrmUpdate3 &page, const QString &folder, const QString &reason,
                       const QString &file = QStringLiteral("update.zip"));
// The page after the user cancelled a first download.
void verifyCancelled(FrmUpdate3 &page);

// The chaser's lit segment as the user sees it: n for the one red segment
// Label1(n), 0 while none is red.
int litSegment(FrmUpdate3 &page);

// Label2's caption as the user reads it: without the zero-width spaces that
// let a long path wrap.
QString explanation(FrmUpdate3 &page);
// Empty when the label's caption fits the part of its box that shows
// (captionOverflow); otherwise what overflows.
QString overflowOf(const Label &label);

// Empty when Label2's text, drawn as the window draws it, leaves alone the
// band from half a line above the icons at the ends of the chaser strip to
// the foot of its box, where text would crowd the strip; otherwise what it
// draws there.
QString crowdingOf(FrmUpdate3 &page);

// Runs action once, on the first turn of the event loop on which condition
// holds; the poll ends with its owner at the latest.
void once(QObject *owner, std::function<bool()> condition, std::function<void()> action);

} // namespace vantrel::test
