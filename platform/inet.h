#pragma once

#include "platform/failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace vantrel {

// Largest package the transfer control accepts into memory.
inline constexpr qint64 maxPackageBytes = qint64(4) << 30; // 4 GiB

struct InetSettings
{
    // No data for this long ends the transfer with a failure.
    std::chrono::milliseconds requestTimeout{60'000};
    qint64 maxBodyBytes = maxPackageBytes;
    int maxRedirects = 5;
};

// Why a transfer failed, in the short words the download page shows.
class TransferFailure : public Failure
{
public:
    enum class Kind {
        Busy,
        Cancelled,
        Http,
        Refused,
        HostNotFound,
        TimedOut,
        ClosedEarly,
        TooLarge,
        Redirect,
        Network
    };
    TransferFailure(Kind kind, const QString &reason);
    Kind kind() const { return m_kind; }
    QString reason() const { return m_reason; }

private:
    Kind m_kind;
    QString m_reason;
};

// The transfer control: one HTTP GET at a time, waited for in a nested event
// loop so that timers and clicks are handled while the body arrives.
class Inet : public QObject
{
    Q_OBJECT

public:
    explicit Inet(QObject *parent = nullptr);
    ~Inet() override;

    void setSettings(const InetSettings &settings);
    const InetSettings &settings() const { return m_settings; }

    // Stored settings of the control.
    int RequestTimeout() const; // seconds
    int RemotePort() const;

    // Fetches the document at url and returns its whole body. dataType 1
    // delivers bytes. Throws TransferFailure when the document cannot be
    // fetched, when the control is already busy, or when Cancel ended it.
    QByteArray OpenURL(const QString &url, int dataType = 1);

    // True exactly while a transfer of this control is in progress.
    bool StillExecuting() const;

    // Ends a transfer in progress; on an idle control it does nothing.
    void Cancel();

private:
    struct Transfer;
    InetSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    Transfer *m_current = nullptr;
};

} // namespace vantrel
