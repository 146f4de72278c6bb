#include "wizard/frm_update3.h"

#include "elements/services.h"
#include "elements/text.h"
#include "platform/delta_client.h"
#include "platform/inet.h"
#include "platform/log.h"
#include "platform/package_signature.h"
#include "platform/package_store.h"
#include "platform/reasons.h"
#include "platform/update_settings.h"
#include "wizard/failure_text.h"

#include <QLabel>

namespace vantrel {

FrmUpdate3::FrmUpdate3(FormHost &host, const Siblings &windows)
    : Form(host, layoutTable)
    , m_windows(windows)
{
    bind("Timer1", "Timer1_Timer", &FrmUpdate3::Timer1_Timer);
    bind("Timer2", "Timer2_Timer", &FrmUpdate3::Timer2_Timer);
    bind("cmdupdate", "cmdupdate_Click", &FrmUpdate3::cmdupdate_Click);
    bind("Cancel", "Cancel_Click", &FrmUpdate3::Cancel_Click);
    bind("cmdFin", "cmdFin_Click", &FrmUpdate3::cmdFin_Click);
}

QString FrmUpdate3::AddBackSlash(const QString &TPathName, QChar separator)
{
    if (Right(TPathName, 1) == separator) {
        return TPathName;
    }
    return TPathName + separator;
}

QString FrmUpdate3::downloadAddress() const
{
    const Services &services = host().services();
    return services.updateScheme + QStringLiteral("://") + services.updateHost + QStringLiteral("/update.zip");
}

void FrmUpdate3::Timer1_Timer()
{
    LightPos += 1;
    if (LightPos == 7) {
        Image2.setPicture(Image3.Picture());
        LightPos = 0;
        Label1(7).setBackColor(colorBlack);
    }
    // After a wrap this darkens the title label, which is transparent and
    // does not show it.
    Label1(LightPos).setBackColor(colorBlack);
    Label1(LightPos + 1).setBackColor(colorRed);
    if (LightPos == 1) {
        Image2.setPicture(Image4.Picture());
    }
}

void FrmUpdate3::Timer2_Timer()
{
    if (UpdateStatus.Value() > 94.0f) {
        UpdateStatus.setValue(0);
    }
    UpdateStatus.setValue(UpdateStatus.Value() + 2.0f);
}

void FrmUpdate3::cmdupdate_Click()
{
    // A click while the package is still arriving changes nothing: finishing
    // the page then would announce a download that has not ended.
    if (Inet1.StillExecuting()) {
        return;
    }
    Timer2.setEnabled(true);
    Label2.setCaption(QStringLiteral("Please wait... while we download and update for your conviniance... This "
                                     "Process should not take more than a few minutes..."));
    Label3.setCaption(QStringLiteral("Please wait downloading update..."));
    Timer1.setEnabled(true);
    Dw_Url = downloadAddress();

    if (const Result settings = checkSettings(); !settings) {
        showFailed(settings, QString());
        return;
    }
    const ResultWith<QString> folder = programFolder();
    if (!folder) {
        showFailed(folder, QString());
        return;
    }
    // A build with keys takes only a package that one of them signed. The
    // signature comes first, so that a package without one is never fetched.
    PackageStore store(AddBackSlash(*folder) + QStringLiteral("update.zip"),
                       host().services().updatePublicKeys.join(QLatin1Char(',')));
    const ResultWith<QByteArray> signature = fetchSignature(store);
    if (!signature) {
        failed(store, signature, *folder);
        return;
    }
    if (const Result begun = onTransferThread(store, [&] { return store.begin(*signature); }); !begun) {
        failed(store, begun, *folder);
        return;
    }
    // The package goes into the store as it arrives, built from the kept one
    // and ranges where the server's block index allows, or else whole; one
    // call checks it and puts it in place. A package cut off on its way
    // counts the transfer's tries.
    const Result transfer = fetchPackage(static_cast<Inet &>(Inet1.object()), Dw_Url, store);
    const Result stored = transfer ? onTransferThread(store, [&] { return store.store(); }) : transfer;
    if (!stored) {
        failed(store, stored.afterTries(transfer.tries()), *folder);
        return;
    }
    Dw_Bytes = store.size();
    showFinished();
    // The replaced package's blocks are freed once the page shows the new one.
    release(store);
}

Result FrmUpdate3::checkSettings() const
{
    const Services &services = host().services();
    const Result checked = checkUpdateSettings(services.updateHost, services.updateScheme, services.updatePublicKeys);
    if (!checked) {
        qCWarning(logSettings).noquote() << "step 3 refused the update settings:" << checked.errorString();
    }
    return checked;
}

ResultWith<QByteArray> FrmUpdate3::fetchSignature(const PackageStore &store)
{
    if (!store.needsSignature()) {
        return QByteArray();
    }
    SignatureBuffer buffer;
    const Result transfer = Inet1.OpenURL(Dw_Url + QStringLiteral(".minisig"), buffer);
    if (transfer.kind() == Result::Kind::Http) {
        return failure(Reason::SignatureMissing, transfer.errorString());
    }
    if (!transfer) {
        return transfer;
    }
    return buffer.bytes();
}

Result FrmUpdate3::onTransferThread(PackageStore &store, const std::function<Result()> &step)
{
    return Inet1.runOnTransferThread(store, step);
}

void FrmUpdate3::release(PackageStore &store)
{
    // Freeing a large file's blocks takes long.
    onTransferThread(store, [&] {
        store.release();
        return Result();
    });
}

void FrmUpdate3::failed(PackageStore &store, const Result &failure, const QString &folder)
{
    release(store);
    showFailed(failure, folder);
}

void FrmUpdate3::showFinished()
{
    if (!Inet1.StillExecuting()) {
        Label3.setCaption(QStringLiteral("Update Downloaded"));
        Timer1.setEnabled(false);
        Label1(LightPos + 1).setBackColor(colorBlack);
        Image2.setPicture(Image4.Picture());
        cmdFin.setEnabled(true);
        cmdupdate.setEnabled(false);
        Inet1.Cancel();
    }
    Welcometext.setCaption(QStringLiteral("Complete..."));
    UpdateStatus.setValue(100);
    Timer2.setEnabled(false);
    Label3.setCaption(QStringLiteral("Download Complete"));
    cmdFin.setEnabled(true);
    Cancel.setEnabled(false);
    cmdupdate.setEnabled(false);
}

void FrmUpdate3::showFailed(const Result &failure, const QString &folder)
{
    if (failure.kind() == Result::Kind::Cancelled) {
        showCancelled();
        return;
    }
    stopIndicators();
    Label3.setCaption(QStringLiteral("Download Failed"));
    Welcometext.setCaption(QStringLiteral("Update Failed..."));
    // The status line has room for the outcome only; the explanation box
    // below the heading says what happened and what to do.
    Label2.setCaption(failureText(static_cast<const QLabel &>(Label2.object()), failure, folder));
    cmdupdate.setEnabled(true);
}

void FrmUpdate3::showCancelled()
{
    stopIndicators();
    Label3.setCaption(QStringLiteral("Download Cancelled"));
    Welcometext.setCaption(QStringLiteral("Update Cancelled..."));
    Label2.setCaption(failureText(static_cast<const QLabel &>(Label2.object()), Result::cancelled(), QString()));
    cmdupdate.setEnabled(true);
}

void FrmUpdate3::stopIndicators()
{
    // Nothing on the page may look finished: the indicators stop and go
    // dark, and Update is offered again. Finish stays as an earlier run left it.
    Timer1.setEnabled(false);
    Timer2.setEnabled(false);
    Label1(LightPos + 1).setBackColor(colorBlack);
    Image2.setPicture(Image4.Picture());
    UpdateStatus.setValue(0);
}

void FrmUpdate3::Cancel_Click()
{
    if (!Inet1.StillExecuting()) {
        return;
    }
    if (MsgBox(QStringLiteral("Are you sure you want to cancel the update..."), vbYesNo) == vbNo) {
        return;
    }
    setVisible(false);
    windows().frmMenu.setVisible(true);
    Inet1.Cancel();
}

void FrmUpdate3::cmdFin_Click()
{
    Inet1.Cancel();
    MsgBox(QStringLiteral("This program will now restart..."), vbInformation, QStringLiteral("Brockwend"));
    setVisible(false);
    windows().frmMenu.setVisible(true);
    startProgram(AddBackSlash(programFolder().value()) + QStringLiteral("Update.exe"), vbMinimizedFocus);
    endProcess(0);
}

} // namespace vantrel
