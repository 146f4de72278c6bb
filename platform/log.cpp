#include "platform/log.h"

namespace vantrel {

// Information is off by default; QT_LOGGING_RULES turns it on.
Q_LOGGING_CATEGORY(logTransfer, "vantrel.transfer", QtWarningMsg)
Q_LOGGING_CATEGORY(logPackage, "vantrel.package", QtWarningMsg)
Q_LOGGING_CATEGORY(logSignature, "vantrel.signature", QtWarningMsg)
Q_LOGGING_CATEGORY(logDelta, "vantrel.delta", QtWarningMsg)
Q_LOGGING_CATEGORY(logConnection, "vantrel.connection", QtWarningMsg)
Q_LOGGING_CATEGORY(logSettings, "vantrel.settings", QtWarningMsg)

} // namespace vantrel
