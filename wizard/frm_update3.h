#pragma once

#include "elements/form.h"
#include "platform/inet.h"
#include "platform/package_signature.h"
#include "platform/package_writer.h"
#include "wizard/frm_update3_layout.h"
#include "wizard/siblings.h"

#include <QString>

#include <optional>

namespace vantrel {

// Step 3 of the wizard: fetches the update package into the program folder
// while a chaser strip and a busy bar run, then starts the installer.
class FrmUpdate3 : public Form
{
public:
    FrmUpdate3(FormHost &host, const Siblings &windows);

    static constexpr const FormLayout &layoutTable = layouts::frmUpdate3;

    // The other windows of the program, by name.
    const Siblings &windows() const { return m_windows; }

    // The separator that AddBackSlash ensures on this platform.
#ifdef Q_OS_WIN
    static constexpr char16_t pathSeparator = u'\\';
#else
    static constexpr char16_t pathSeparator = u'/';
#endif

    // TPathName itself when it already ends in the separator, otherwise
    // TPathName followed by it (an empty text included).
    static QString AddBackSlash(const QString &TPathName, QChar separator = QChar(pathSeparator));

    // The download address: the configured scheme (http unless the build
    // asks for https) and host, then /update.zip.
    QString downloadAddress() const;

    // Fields: they keep their values while the window is hidden, and when the
    // close box discards the controls.
    QString Dw_Url;
    short lightPos() const
    {
        return LightPos;
    }
    qint64 packageBytes() const
    {
        return Dw_Bytes;
    }

    // Controls.
    Timer Timer2{*this, "Timer2"};
    Timer Timer1{*this, "Timer1"};
    CommandButton cmdFin{*this, "cmdFin"};
    CommandButton Cancel{*this, "Cancel"};
    CommandButton cmdupdate{*this, "cmdupdate"};
    PictureBox Picture2{*this, "Picture2"};
    Label Label3{*this, "Label3"};
    ProgressBar UpdateStatus{*this, "UpdateStatus"};
    PictureBox Picture1{*this, "Picture1"};
    InetControl Inet1{*this, "Inet1"};
    Image Image5{*this, "Image5"};
    Image Image2{*this, "Image2"};
    ControlArray<Label> Label1{*this, "Label1"};
    Image Image4{*this, "Image4"};
    Image Image3{*this, "Image3"};
    ControlArray<Line> Line1{*this, "Line1"};
    Image Image1{*this, "Image1"};
    Label Welcometext{*this, "Welcometext"};
    Label Label2{*this, "Label2"};

    // Handlers.
    void Timer1_Timer();
    void Timer2_Timer();
    void cmdupdate_Click();
    void Cancel_Click();
    void cmdFin_Click();

private:
    const Siblings &m_windows;

    // The key that the package must be signed with, and its signature.
    struct SignatureCheck
    {
        SignatureKey key;
        PackageSignature signature;
        // The signature file as the server sent it, to be kept beside the
        // package.
        QByteArray file;
        // The signature file that was kept beside the earlier package, when
        // it was one; what a failed replace puts back.
        std::optional<QByteArray> earlier;
    };
    // Fetches the package's signature from beside it and checks what can be
    // checked before the package arrives: that one of the program's keys
    // made it and that it offers no package older than the one here. A
    // failure when the package is not to be fetched.
    ResultWith<SignatureCheck> fetchSignature(const QString &folder);
    // Replaces the file at path with bytes, durably, on the transfer thread.
    Result replaceFile(const QString &path, const QByteArray &bytes);
    // Replaces the kept signature file with check's.
    Result keepSignature(const SignatureCheck &check, const QString &folder);
    // Puts back the signature file that check found, after the package did
    // not replace update.zip.
    void restoreSignature(const SignatureCheck &check, const QString &folder);

    // The states the page ends a download in. A download that ended without
    // a package offers Update again: it failed, as failure says (one of the
    // kind Cancelled ends as cancelled), or it was cancelled. folder is the
    // program folder, which a failure to write names.
    void showFinished();
    void showFailed(const Result &failure, const QString &folder);
    void showCancelled();
    void stopIndicators();

    short LightPos = 0;
    // The package itself goes straight to update.zip as it arrives; this is
    // its length once it was taken whole and written. A failed run leaves the
    // length of an earlier one.
    qint64 Dw_Bytes = 0;
};

} // namespace vantrel
