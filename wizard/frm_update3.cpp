#include "wizard/frm_update3.h"

#include "app/elements/services.h"
#include "app/elements/text.h"
#include "app/menu/frm_menu.h"
#include "platform/failure.h"
#include "platform/inet.h"
#include "platform/package_signature.h"
#include "platform/package_writer.h"
#include "platform/zip_check.h"

#include "vantrel/config.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace vantrel {

namespace {

// The advice that ends a failure's explanation, one wording per thing the
// user can do.
const QString checkConnection = QStringLiteral("Please check your connection, then click Update to try again.");
const QString tryLater = QStringLiteral("Click Update to try again later.");
const QString tryAgain = QStringLiteral("Click Update to try again.");
const QString startAgain = QStringLiteral("Click Update to start it again.");

// Where a label's text may run: its box, ending half a line above any control
// that lies across the box lower down. On step 3 the computer icons at the
// ends of the chaser strip reach into the explanation's box; text running
// down to them would crowd the strip.
class TextRoom
{
public:
    explicit TextRoom(const QLabel &label)
        : m_metrics(label.fontMetrics())
        , m_flags(int(label.alignment()) | Qt::TextWordWrap)
        , m_room(label.contentsRect())
    {
        const QRect box = label.geometry();
        const QWidget *parent = label.parentWidget();
        if (!parent) {
            return;
        }
        for (const QObject *child : parent->children()) {
            const auto *control = qobject_cast<const QWidget *>(child);
            if (!control || control == &label || !control->isVisibleTo(parent) || !control->geometry().intersects(box)
                || control->y() <= box.top()) {
                continue;
            }
            const int above = control->y() - box.top() - m_metrics.lineSpacing() / 2 - 1;
            m_room.setBottom(std::min(m_room.bottom(), above));
        }
    }

    // True when text, broken into lines at word boundaries as the label
    // breaks it, is no wider than the room and no taller.
    bool fits(const QString &text) const
    {
        const QRect needed
            = m_metrics.boundingRect(QRect(m_room.topLeft(), QSize(m_room.width(), 1 << 20)), m_flags, text);
        return needed.width() <= m_room.width() && needed.bottom() <= m_room.bottom();
    }

private:
    QFontMetrics m_metrics;
    int m_flags;
    QRect m_room;
};

// The largest index in [0, count) for which fits holds, or -1 when it holds
// for none; fits holds for every index below one for which it holds. The
// probes grow from the small end, so what is measured stays near the size
// of the answer, whatever count is.
qsizetype largestFitting(qsizetype count, const std::function<bool(qsizetype)> &fits)
{
    qsizetype good = -1;
    qsizetype bad = count;
    for (qsizetype step = 1; good + step < bad; step *= 2) {
        if (!fits(good + step)) {
            bad = good + step;
            break;
        }
        good += step;
    }
    while (bad - good > 1) {
        const qsizetype middle = good + (bad - good) / 2;
        (fits(middle) ? good : bad) = middle;
    }
    return good;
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

// lead, reason, ". " and advice when that fits the room; otherwise reason
// cut after its last whole word that lets the text fit, and an ellipsis.
QString fitted(const TextRoom &room, const QString &lead, const QString &reason, const QString &advice)
{
    const QString whole = lead + reason + QStringLiteral(". ") + advice;
    if (room.fits(whole)) {
        return whole;
    }
    // Shortening i keeps the reason up to its (i + 1)-th space, without the
    // punctuation before it. Spaces are found only as far as the search
    // reaches, so a reason of any length costs about what the room holds.
    QList<qsizetype> spaces;
    const auto shortening = [&](qsizetype i) {
        while (spaces.size() <= i) {
            spaces.append(reason.indexOf(QLatin1Char(' '), spaces.isEmpty() ? 0 : spaces.back() + 1));
        }
        QString kept = reason.left(spaces[i]);
        while (!kept.isEmpty() && !kept.back().isLetterOrNumber()) {
            kept.chop(1);
        }
        return lead + kept + QStringLiteral("\u2026 ") + advice;
    };
    const qsizetype best
        = largestFitting(reason.count(QLatin1Char(' ')), [&](qsizetype i) { return room.fits(shortening(i)); });
    return best < 0 ? lead + QStringLiteral("\u2026 ") + advice : shortening(best);
}

// The explanation of a failed write, with the reason whole: a long folder
// path gives up the folders in its middle first, then the reason its words.
QString writeFailureText(const TextRoom &room, const QString &folder, const QString &reason)
{
    const auto lead = [](const QString &path) {
        return QStringLiteral("update.zip could not be written in %1: ").arg(breakablePath(path));
    };
    const QString path = QDir::toNativeSeparators(folder);
    const QString whole = lead(path) + reason + QStringLiteral(". ") + tryAgain;
    if (room.fits(whole)) {
        return whole;
    }
    // The root and the first folder stay, then an ellipsis for the folders left
    // out and the last folders, the program's own one at least.
    const QChar separator = QDir::separator();
    const QStringList parts = path.split(separator);
    qsizetype head = 0;
    while (head < parts.size() && parts.at(head).isEmpty()) {
        ++head;
    }
    head = std::min(head + 1, parts.size());
    const qsizetype folders = parts.size() - head;
    const auto shortened = [&](qsizetype kept) {
        return (parts.mid(0, head) + QStringList{QStringLiteral("\u2026")} + parts.mid(parts.size() - kept))
            .join(separator);
    };
    const qsizetype best = largestFitting(folders - 1, [&](qsizetype i) {
        return room.fits(lead(shortened(i + 1)) + reason + QStringLiteral(". ") + tryAgain);
    });
    if (best >= 0) {
        return lead(shortened(best + 1)) + reason + QStringLiteral(". ") + tryAgain;
    }
    return fitted(room, lead(folders > 1 ? shortened(1) : path), reason, tryAgain);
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
    const auto failed = [&](Failed kind, const QString &reason, int tries = 1) {
        // The hashing thread's own handle would otherwise be the file's last.
        prehashing.reset();
        passOver(release);
        showDownloadFailed(kind, reason, folder, tries);
    };
    const TransferResult transfer = Inet1.OpenURL(Dw_Url, sink);
    if (!transfer) {
        failed(failedKind(transfer.kind()), transfer.reason(), transfer.tries());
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
        failed(kind, zipProblemText(archive), transfer.tries());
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
    // The signature takes its place beside update.zip before the package
    // does. A crash between the two renames then leaves the new signature
    // beside the earlier package: the next check is as strict as if the new
    // package had arrived, and the new package itself is still taken. The
    // other order would leave the earlier signature beside the new package,
    // and a package older than the one here would be taken. A replace that
    // fails without a crash puts the earlier signature back.
    if (signature) {
        bool cancelled = false;
        if (const QString reason = keepSignature(*signature, folder, cancelled); !reason.isEmpty() || cancelled) {
            failed(cancelled ? Failed::Cancelled : Failed::Write, reason);
            return;
        }
    }
    if (!Inet1.object().runOnTransferThread(writer, [&] { return writer.commit(); })) {
        if (signature) {
            restoreSignature(*signature, folder);
        }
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
    const std::optional<QList<SignatureKey>> keys
        = SignatureKey::parseList(host().services().updatePublicKey.toLatin1());
    if (!keys) {
        showDownloadFailed(Failed::Package, QStringLiteral("the program's public key is not a minisign key"), folder);
        return std::nullopt;
    }
    SignatureBuffer buffer;
    const TransferResult transfer = Inet1.OpenURL(Dw_Url + QStringLiteral(".minisig"), buffer);
    if (!transfer) {
        if (buffer.tooLong()) {
            showDownloadFailed(Failed::Package, transfer.reason(), folder);
        } else if (transfer.kind() == TransferResult::Kind::Http) {
            showDownloadFailed(Failed::Package,
                               QStringLiteral("the package's signature is missing (%1)").arg(transfer.reason()),
                               folder);
        } else {
            showDownloadFailed(failedKind(transfer.kind()), transfer.reason(), folder, transfer.tries());
        }
        return std::nullopt;
    }
    const std::optional<PackageSignature> signature = PackageSignature::parse(buffer.bytes());
    if (!signature) {
        showDownloadFailed(Failed::Package, QStringLiteral("the package's signature file is not a minisign signature"),
                           folder);
        return std::nullopt;
    }
    const Signer signer = signerOf(*keys, *signature);
    if (!signer.key) {
        showDownloadFailed(Failed::Package, signer.problem, folder);
        return std::nullopt;
    }
    const QByteArray kept = readKeptSignature(keptSignaturePath(folder));
    if (const QString problem = downgradeProblem(*signer.key, *signature, kept); !problem.isEmpty()) {
        showDownloadFailed(Failed::Package, problem, folder);
        return std::nullopt;
    }
    std::optional<QByteArray> earlier;
    if (PackageSignature::parse(kept)) {
        earlier = kept;
    }
    return SignatureCheck{*signer.key, *signature, buffer.bytes(), earlier};
}

QString FrmUpdate3::keepSignature(const SignatureCheck &check, const QString &folder, bool &cancelled)
{
    PackageWriter keeper;
    const bool kept = keeper.open(keptSignaturePath(folder)) && Inet1.object().runOnTransferThread(keeper, [&] {
        return keeper.write(check.file.constData(), check.file.size()) && keeper.commit();
    });
    cancelled = keeper.cancelled();
    return kept ? QString() : keeper.errorString();
}

void FrmUpdate3::restoreSignature(const SignatureCheck &check, const QString &folder)
{
    // Should this fail too, the new signature stays, which only makes the
    // next check stricter. An earlier file that was no signature counts as
    // none, so removing the new one restores what the check found.
    const QString path = keptSignaturePath(folder);
    PackageWriter keeper;
    Inet1.object().runOnTransferThread(keeper, [&] {
        if (!check.earlier) {
            return QFile::remove(path);
        }
        return keeper.open(path) && keeper.write(check.earlier->constData(), check.earlier->size()) && keeper.commit();
    });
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

QString FrmUpdate3::failureText(const QLabel &label, Failed kind, const QString &reason, const QString &folder,
                                int tries)
{
    const TextRoom room(label);
    // Only the last try's reason is shown; the count says it was not the first.
    const QString after = QStringLiteral("After %1 tries, the ").arg(tries);
    switch (kind) {
    case Failed::Cancelled:
        return QStringLiteral("The download was cancelled. ") + startAgain;
    case Failed::Http:
        return fitted(room, (tries > 1 ? after : QStringLiteral("The ")) + QStringLiteral("download server answered "),
                      reason, tryLater);
    case Failed::Answer:
        // The lead gives up the word "download" to the count, so that the
        // reasons of this kind still fit whole.
        return fitted(room,
                      tries > 1 ? after + QStringLiteral("server's answer could not be used: ")
                                : QStringLiteral("The download server's answer could not be used: "),
                      reason, tryLater);
    case Failed::Package:
        return fitted(room, QStringLiteral("The package was not stored: "), reason, tryLater);
    case Failed::Write:
        return writeFailureText(room, folder, reason);
    case Failed::Connection:
        break;
    }
    const QString lead = tries > 1 ? QStringLiteral("The download failed after %1 tries: ").arg(tries)
                                   : QStringLiteral("The download failed: ");
    return fitted(room, lead, reason, checkConnection);
}

QString FrmUpdate3::fittedText(const QLabel &label, const QString &lead, const QString &reason, const QString &advice)
{
    return fitted(TextRoom(label), lead, reason, advice);
}

void FrmUpdate3::showDownloadFailed(Failed kind, const QString &reason, const QString &folder, int tries)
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
        const auto &box = static_cast<const QLabel &>(Label2.object());
        Label2.setCaption(failureText(box, kind, reason, folder, tries));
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
