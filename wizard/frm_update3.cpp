#include "wizard/frm_update3.h"

#include "app/menu/frm_menu.h"
#include "app/services.h"
#include "app/text.h"
#include "platform/failure.h"
#include "platform/inet.h"
#include "platform/package_signature.h"
#include "platform/package_writer.h"
#include "platform/zip_check.h"

#include "vantrel/config.h"

#include <QDir>
#include <QLabel>

#include <algorithm>

namespace vantrel {

namespace {

const QString checkConnection = QStringLiteral("Please check your connection, then click Update to try again.");
const QString tryLater = QStringLiteral("Click the Update button to try again later.");

// True when text, broken into lines at word boundaries as the label breaks
// it, is no wider than the label and no taller than its box.
bool fitsLabel(const QLabel &label, const QString &text)
{
    const QRect box = label.contentsRect();
    const int flags = int(label.alignment()) | Qt::TextWordWrap;
    const QRect needed
        = label.fontMetrics().boundingRect(QRect(box.topLeft(), QSize(box.width(), 1 << 20)), flags, text);
    return needed.width() <= box.width() && needed.bottom() <= box.bottom();
}

// A path may be far wider than a line and has no spaces; a zero-width space
// after each separator lets the label break it between folders.
QString breakablePath(const QString &path)
{
    QString text = QDir::toNativeSeparators(path);
    const QChar separator = QDir::separator();
    text.replace(separator, QString(separator) + QChar(0x200B));
    return text;
}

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

// Runs one step of the download handler, passing over its failure. The
// process ending is not a failure and is never passed over.
template<typename Step>
void passOver(Step &&step)
{
    try {
        step();
    } catch (const Failure &) {}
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

    // From here on a failing step is passed over; a failed transfer or write
    // ends the handler in the failed state instead of a finished one.
    passOver([&] { Label3.setCaption(QStringLiteral("Please wait downloading update...")); });
    passOver([&] { Timer1.setEnabled(true); });
    Dw_Url = downloadAddress();

    // A build with a public key takes only a package signed with it. The
    // signature comes first, so that a package without one is never fetched.
    const QString folder = programFolder();
    std::optional<SignatureCheck> signature;
    if (!host().services().updatePublicKey.isEmpty()) {
        signature = fetchSignature(folder);
        if (!signature) {
            return;
        }
    }

    // The body goes into a temporary file beside update.zip as it arrives;
    // the checks, the flush and the replace run on the transfer thread too,
    // so the window stays live until the page shows how it ended.
    PackageWriter writer;
    if (!writer.open(AddBackSlash(folder) + QStringLiteral("update.zip"))) {
        showDownloadFailed(Failed::Write, writer.errorString(), folder);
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
    const auto release = [&] {
        Inet1.object().runOnTransferThread(writer, [&writer] {
            writer.release();
            return true;
        });
    };
    const auto failed = [&](Failed kind, const QString &reason) {
        // The hashing thread's own handle would otherwise be the file's last.
        prehashing.reset();
        passOver(release);
        showDownloadFailed(kind, reason, folder);
    };
    const TransferResult transfer = Inet1.OpenURL(Dw_Url, sink);
    if (!transfer) {
        failed(failedKind(transfer.kind()), transfer.reason());
        return;
    }
    ZipProblem archive = ZipProblem::None;
    if (!Inet1.object().runOnTransferThread(writer, [&] {
            archive = zipArchiveProblem(
                writer.size(), [&](qint64 at, char *data, qint64 size) { return writer.readAt(at, data, size); });
            return archive == ZipProblem::None;
        })) {
        // An archive cut off on its way is the connection's fault; any other
        // problem is in what the server sent.
        const Failed kind = writer.cancelled()              ? Failed::Cancelled
                            : archive == ZipProblem::CutOff ? Failed::Connection
                                                            : Failed::Package;
        failed(kind, zipProblemText(archive));
        return;
    }
    // With a signature, the flush runs while the hashing thread takes the
    // last of the package, and the check after it rarely waits.
    if (signature && !Inet1.object().runOnTransferThread(writer, [&] { return writer.flush(); })) {
        failed(writer.cancelled() ? Failed::Cancelled : Failed::Write, writer.errorString());
        return;
    }
    QString problem;
    if (signature && !Inet1.object().runOnTransferThread(writer, [&] {
            problem = signatureProblem(signature->key, signature->signature, signedFileOf(writer, prehashing));
            return problem.isEmpty();
        })) {
        failed(writer.cancelled() ? Failed::Cancelled : Failed::Package, problem);
        return;
    }
    if (!Inet1.object().runOnTransferThread(writer, [&] { return writer.commit(); })) {
        failed(writer.cancelled() ? Failed::Cancelled : Failed::Write, writer.errorString());
        return;
    }
    Dw_Bytes = writer.record();

    bool stillExecuting = false;
    passOver([&] { stillExecuting = Inet1.StillExecuting(); });
    if (!stillExecuting) {
        passOver([&] { Label3.setCaption(QStringLiteral("Update Downloaded")); });
        passOver([&] { Timer1.setEnabled(false); });
        passOver([&] { Label1(LightPos + 1).setBackColor(colorBlack); });
        passOver([&] { Image2.setPicture(Image4.Picture()); });
        passOver([&] { cmdFin.setEnabled(true); });
        passOver([&] { cmdupdate.setEnabled(false); });
        passOver([&] { Inet1.Cancel(); });
    }
    passOver([&] { Welcometext.setCaption(QStringLiteral("Complete...")); });
    passOver([&] { UpdateStatus.setValue(100); });
    passOver([&] { Timer2.setEnabled(false); });
    passOver([&] { Label3.setCaption(QStringLiteral("Download Complete")); });
    passOver([&] { cmdFin.setEnabled(true); });
    passOver([&] { Cancel.setEnabled(false); });
    passOver([&] { cmdupdate.setEnabled(false); });
    passOver(release);
}

std::optional<FrmUpdate3::SignatureCheck> FrmUpdate3::fetchSignature(const QString &folder)
{
    const std::optional<SignatureKey> key = SignatureKey::parse(host().services().updatePublicKey.toLatin1());
    if (!key) {
        showDownloadFailed(Failed::Package, QStringLiteral("the program's public key is not a minisign key"), folder);
        return std::nullopt;
    }
    SignatureBuffer buffer;
    const TransferResult transfer = Inet1.OpenURL(Dw_Url + QStringLiteral(".minisig"), buffer);
    if (!transfer) {
        if (buffer.tooLong()) {
            showDownloadFailed(Failed::Package, transfer.reason(), folder);
        } else if (transfer.kind() == TransferResult::Kind::Http) {
            showDownloadFailed(
                Failed::Package,
                QStringLiteral("the package's signature is missing (the server answered %1)").arg(transfer.reason()),
                folder);
        } else {
            showDownloadFailed(failedKind(transfer.kind()), transfer.reason(), folder);
        }
        return std::nullopt;
    }
    const std::optional<PackageSignature> signature = PackageSignature::parse(buffer.bytes());
    if (!signature) {
        showDownloadFailed(Failed::Package, QStringLiteral("the package's signature file is not a minisign signature"),
                           folder);
        return std::nullopt;
    }
    return SignatureCheck{*key, *signature};
}

FrmUpdate3::Failed FrmUpdate3::failedKind(TransferResult::Kind kind)
{
    using Kind = TransferResult::Kind;
    switch (kind) {
    case Kind::Cancelled:
        return Failed::Cancelled;
    case Kind::Http:
        return Failed::Http;
    case Kind::Redirect:
    case Kind::InvalidAnswer:
        return Failed::Answer;
    case Kind::Write:
        return Failed::Write;
    default:
        return Failed::Connection;
    }
}

QString FrmUpdate3::failureText(const QLabel &label, Failed kind, const QString &reason, const QString &folder)
{
    switch (kind) {
    case Failed::Cancelled:
        return QStringLiteral("The download was cancelled. Click the Update button to start it again.");
    case Failed::Http:
        return fittedText(label, QStringLiteral("The download server answered "), reason, tryLater);
    case Failed::Answer:
        return fittedText(label, QStringLiteral("The download server's answer could not be used: "), reason, tryLater);
    case Failed::Package:
        return fittedText(label, QStringLiteral("The package the server sent was not stored: "), reason, tryLater);
    case Failed::Write:
        return fittedText(label, QStringLiteral("update.zip could not be written in %1: ").arg(breakablePath(folder)),
                          reason, QStringLiteral("Click the Update button to try again."));
    case Failed::Connection:
        break;
    }
    return fittedText(label, QStringLiteral("The download failed: "), reason, checkConnection);
}

QString FrmUpdate3::fittedText(const QLabel &label, const QString &lead, const QString &reason, const QString &advice)
{
    QString text = lead + reason + QStringLiteral(". ") + advice;
    if (fitsLabel(label, text)) {
        return text;
    }
    // Drop whole words from the end of the reason until the text fits.
    QString shortened = reason;
    while (true) {
        const qsizetype space = shortened.lastIndexOf(QLatin1Char(' '));
        shortened.truncate(std::max<qsizetype>(space, 0));
        while (!shortened.isEmpty() && !shortened.back().isLetterOrNumber()) {
            shortened.chop(1);
        }
        text = lead + shortened + QStringLiteral("\u2026 ") + advice;
        if (shortened.isEmpty() || fitsLabel(label, text)) {
            return text;
        }
    }
}

void FrmUpdate3::showDownloadFailed(Failed kind, const QString &reason, const QString &folder)
{
    // Nothing on the page may look finished: the indicators stop and go
    // dark, and Update is offered again. Finish stays as an earlier run left it.
    passOver([&] { Timer1.setEnabled(false); });
    passOver([&] { Timer2.setEnabled(false); });
    passOver([&] { Label1(LightPos + 1).setBackColor(colorBlack); });
    passOver([&] { Image2.setPicture(Image4.Picture()); });
    passOver([&] { UpdateStatus.setValue(0); });
    const bool cancelled = kind == Failed::Cancelled;
    passOver([&] {
        Label3.setCaption(cancelled ? QStringLiteral("Download Cancelled") : QStringLiteral("Download Failed"));
    });
    passOver([&] {
        Welcometext.setCaption(cancelled ? QStringLiteral("Update Cancelled...") : QStringLiteral("Update Failed..."));
    });
    // The status line has room for the outcome only; the explanation box
    // below the heading says what happened and what to do.
    passOver([&] {
        const auto &box = static_cast<const QLabel &>(object(rowOf("Label2", -1)));
        Label2.setCaption(failureText(box, kind, reason, folder));
    });
    passOver([&] { cmdupdate.setEnabled(true); });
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
    startProgram(AddBackSlash(programFolder()) + QStringLiteral("Update.exe"), vbMinimizedFocus);
    endProcess(0);
}

} // namespace vantrel
