#include "wizard/frm_update3.h"

#include "elements/services.h"
#include "elements/text.h"
#include "platform/inet.h"
#include "platform/log.h"
#include "platform/package_signature.h"
#include "platform/package_writer.h"
#include "platform/update_settings.h"
#include "platform/zip_check.h"
#include "wizard/failure_text.h"

#include <QFile>
#include <QLabel>

namespace vantrel {

namespace {

// The package as the signature check takes it, on the transfer thread: its
// hash if it was taken on the way in, and the written file.
SignedFile signedFileOf(PackageWriter &writer, std::optional<PrehashingSink> &prehashing)
{
    SignedFile file;
    if (prehashing) {
        file.prehash = prehashing->hash();
    }
    file.whole = [&writer] {
        return writer.mapWritten();
    };
    return file;
}

QString keptSignaturePath(const QString &folder)
{
    return FrmUpdate3::AddBackSlash(folder) + QStringLiteral("update.zip.minisig");
}

// The signature file kept beside update.zip; empty when there is none, it
// cannot be read, or it is longer than any that the download takes.
QByteArray readKeptSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.read(maxSignatureFileBytes + 1);
    return bytes.size() > maxSignatureFileBytes ? QByteArray() : bytes;
}

} // namespace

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

    const Services &services = host().services();
    if (const Result settings
        = checkUpdateSettings(services.updateHost, services.updateScheme, services.updatePublicKeys);
        !settings) {
        // The page may shorten the reason; the log keeps it whole.
        qCWarning(logSettings).noquote() << "step 3 refused the update settings:" << settings.errorString();
        showFailed(settings, QString());
        return;
    }
    const ResultWith<QString> folder = programFolder();
    if (!folder) {
        showFailed(folder, QString());
        return;
    }
    // A build with a public key takes only a package signed with it. The
    // signature comes first, so that a package without one is never fetched.
    std::optional<SignatureCheck> signature;
    if (!host().services().updatePublicKeys.isEmpty()) {
        const ResultWith<SignatureCheck> fetched = fetchSignature(*folder);
        if (!fetched) {
            showFailed(fetched, *folder);
            return;
        }
        signature = *fetched;
    }

    // The body goes into a temporary file beside update.zip as it arrives;
    // the checks, the flush and the replace run on the transfer thread too,
    // so the window stays live until the page shows how it ended.
    PackageWriter writer;
    if (const Result opened = writer.open(AddBackSlash(*folder) + QStringLiteral("update.zip")); !opened) {
        showFailed(opened, *folder);
        return;
    }
    // A prehashed signature signs the package's hash, taken as it arrives.
    std::optional<PrehashingSink> prehashing;
    if (signature && signature->signature.prehashed) {
        prehashing.emplace(writer);
    }
    PackageSink &sink = prehashing ? static_cast<PackageSink &>(*prehashing) : writer;
    // Freeing a large file's blocks takes long, so the transfer thread frees
    // them: the temporary file of a failed download before the page says how
    // it ended, the replaced update.zip once the page shows the new one.
    // Nothing is left to report when it fails.
    const auto release = [&] {
        Inet1.runOnTransferThread(writer, [&writer] {
            writer.release();
            return Result();
        });
    };
    const auto failed = [&](const Result &failure) {
        // The hashing thread's own handle would otherwise be the file's last.
        prehashing.reset();
        release();
        showFailed(failure, *folder);
    };

    const Result transfer = Inet1.OpenURL(Dw_Url, sink);
    if (!transfer) {
        failed(transfer);
        return;
    }
    const Result archive = Inet1.runOnTransferThread(writer, [&] {
        return checkZipArchive(writer.size(),
                               [&](qint64 at, char *data, qint64 size) { return writer.readAt(at, data, size); });
    });
    if (!archive) {
        // A package cut off on its way is how the transfer ended: the page
        // counts the tries it made.
        failed(Result(archive.kind(), archive.errorString(), transfer.tries()));
        return;
    }
    if (signature) {
        // The flush runs while the hashing thread takes the last of the
        // package, and the check after it rarely waits.
        if (const Result flushed = Inet1.runOnTransferThread(writer, [&] { return writer.flush(); }); !flushed) {
            failed(flushed);
            return;
        }
        const Result checked = Inet1.runOnTransferThread(writer, [&] {
            return checkSignature(signature->key, signature->signature, signedFileOf(writer, prehashing));
        });
        if (!checked) {
            failed(checked);
            return;
        }
        // The signature takes its place beside update.zip before the package
        // does. A crash between the two renames then leaves the new signature
        // beside the earlier package: the next check is as strict as if the
        // new package had arrived, and the new package itself is still taken.
        // The other order would leave the earlier signature beside the new
        // package, and a package older than the one here would be taken. A
        // replace that fails without a crash puts the earlier signature back.
        if (const Result kept = keepSignature(*signature, *folder); !kept) {
            failed(kept);
            return;
        }
    }
    if (const Result committed = Inet1.runOnTransferThread(writer, [&] { return writer.commit(); }); !committed) {
        if (signature) {
            restoreSignature(*signature, *folder);
        }
        failed(committed);
        return;
    }
    Dw_Bytes = writer.size();
    showFinished();
    release();
}

ResultWith<FrmUpdate3::SignatureCheck> FrmUpdate3::fetchSignature(const QString &folder)
{
    const ResultWith<QList<SignatureKey>> keys
        = SignatureKey::parseList(host().services().updatePublicKeys.join(QLatin1Char(',')).toLatin1());
    if (!keys) {
        return keys;
    }
    SignatureBuffer buffer;
    const Result transfer = Inet1.OpenURL(Dw_Url + QStringLiteral(".minisig"), buffer);
    if (transfer.kind() == Result::Kind::Http) {
        return Result(Result::Kind::Package,
                      QStringLiteral("the package's signature is missing (%1)").arg(transfer.errorString()));
    }
    if (!transfer) {
        return transfer;
    }
    const ResultWith<PackageSignature> signature = PackageSignature::parse(buffer.bytes());
    if (!signature) {
        return signature;
    }
    const ResultWith<SignatureKey> signer = signerOf(*keys, *signature);
    if (!signer) {
        return signer;
    }
    const QByteArray kept = readKeptSignature(keptSignaturePath(folder));
    if (const Result notOlder = checkNotOlder(*signer, *signature, kept); !notOlder) {
        return notOlder;
    }
    std::optional<QByteArray> earlier;
    if (PackageSignature::parse(kept)) {
        earlier = kept;
    }
    return SignatureCheck{*signer, *signature, buffer.bytes(), earlier};
}

Result FrmUpdate3::replaceFile(const QString &path, const QByteArray &bytes)
{
    PackageWriter writer;
    return Inet1.runOnTransferThread(writer, [&] {
        if (const Result opened = writer.open(path); !opened) {
            return opened;
        }
        if (const Result written = writer.write(bytes.constData(), bytes.size()); !written) {
            return written;
        }
        return writer.commit();
    });
}

Result FrmUpdate3::keepSignature(const SignatureCheck &check, const QString &folder)
{
    return replaceFile(keptSignaturePath(folder), check.file);
}

void FrmUpdate3::restoreSignature(const SignatureCheck &check, const QString &folder)
{
    // Should this fail too, the new signature stays, which only makes the
    // next check stricter. An earlier file that was no signature counts as
    // none, so removing the new one restores what the check found.
    const QString path = keptSignaturePath(folder);
    if (!check.earlier) {
        QFile::remove(path);
        return;
    }
    replaceFile(path, *check.earlier);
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
