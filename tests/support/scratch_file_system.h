#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace vantrel::test {

// A small tmpfs mounted over a temporary folder, so that a full or read-only
// file system can be shown even to root, whom permissions do not stop.
class ScratchFileSystem
{
public:
    explicit ScratchFileSystem(const QByteArray &options)
        : m_options(options)
    {
#ifdef Q_OS_WIN
        m_problem = QStringLiteral("a tmpfs is a Linux file system");
#else
        if (::geteuid() != 0) {
            m_problem = QStringLiteral("needs root to mount a file system");
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            != 0) {
            m_problem = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
#endif
    }
    ~ScratchFileSystem()
    {
#ifndef Q_OS_WIN
        if (m_mounted) {
            ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
        }
#endif
    }
    ScratchFileSystem(const ScratchFileSystem &) = delete;
    ScratchFileSystem &operator=(const ScratchFileSystem &) = delete;

    bool mounted() const
    {
        return m_mounted;
    }
    QString problem() const
    {
        return m_problem;
    }
    QString path() const
    {
        return m_mountPoint.path();
    }

#ifndef Q_OS_WIN
    bool makeReadOnly()
    {
        return ::mount(nullptr, QFile::encodeName(path()).constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, m_options.constData())
               == 0;
    }
#endif

private:
    QTemporaryDir m_mountPoint;
    QByteArray m_options;
    QString m_problem;
    bool m_mounted = false;
};

} // namespace vantrel::test
