#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

namespace vantrel::test {

// Turns the transfer's log lines on and records them, whichever thread writes
// them, while it lives; other messages go where they went before. One at a
// time.
class TransferLog
{
public:
    TransferLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("vantrel.transfer.info=true"));
        s_previous = qInstallMessageHandler(&TransferLog::record);
    }
    ~TransferLog()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
        const QMutexLocker locked(&s_lock);
        s_lines.clear();
    }
    TransferLog(const TransferLog &) = delete;
    TransferLog &operator=(const TransferLog &) = delete;

    static QStringList lines()
    {
        const QMutexLocker locked(&s_lock);
        return s_lines;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "vantrel.transfer") == 0) {
            const QMutexLocker locked(&s_lock);
            s_lines << message;
            return;
        }
        s_previous(type, context, message);
    }

    static inline QMutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace vantrel::test
