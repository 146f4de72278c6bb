#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

namespace vantrel::test {

// Turns the log lines of one category (the transfer's unless told) on and
// records them, whichever thread writes them, while it lives; other messages
// go where they went before. One at a time.
class TransferLog
{
public:
    explicit TransferLog(const char *category = "vantrel.transfer")
    {
        s_category = category;
        QLoggingCategory::setFilterRules(QStringLiteral("%1.info=true").arg(QLatin1String(category)));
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
        if (qstrcmp(context.category, s_category) == 0) {
            const QMutexLocker locked(&s_lock);
            s_lines << message;
            return;
        }
        s_previous(type, context, message);
    }

    static inline QMutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
    static inline const char *s_category = nullptr;
};

} // namespace vantrel::test
