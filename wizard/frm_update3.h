#pragma once

#include "elements/form.h"
#include "platform/inet.h"
#include "wizard/frm_update3_layout.h"
#include "wizard/siblings.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <functional>

namespace vantrel {

class PackageStore;

// Step 3 of the wizard: fetches the update package into the program folder
// while a chaser strip and a busy bar run, then starts the installer.
class FrmUpdate3 : public Form
{
public:
    FrmUpdate3(FormHost &host, const Siblings &windows);

    static constexpr const FormLayout &layoutTable = layouts::frmUpdate3;

    // The other windows of the program, by name.
    const Siblings &windows() const { return m_windows; }

    // TPathName itself when it already ends in the separator (the
    // platform's own unless given), otherwise TPathName followed by it (an
    // empty text included).
    static QString AddBackSlash(const QString &TPathName, QChar separator = QDir::separator());

    // The download address: the configured scheme (http unless the build
    // asks for https) and host, then /update.zip.
    QString downloadAddress() const;

    // Fields: they keep their values while the window is hidden, and when the
    // close box discards the controls.
    QString Dw_Url;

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

    // Whether the update settings in force can be used (checkUpdateSettings);
    // the reason is logged whole, as the page may shorten it.
    Result checkSettings() const;
    // The package's signature file from beside it on the server, when the
    // program's keys ask for one; empty when they do not.
    ResultWith<QByteArray> fetchSignature(const PackageStore &store);
    // Runs step of store on the transfer thread, while the window stays live.
    Result onTransferThread(PackageStore &store, const std::function<Result()> &step);
    // Frees what store is done with, off the window's thread.
    void release(PackageStore &store);
    // Ends a download that brought no package: store's files are freed
    // before the page says how it ended.
    void failed(PackageStore &store, const Result &failure, const QString &folder);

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
