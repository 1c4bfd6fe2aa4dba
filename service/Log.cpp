#include "Log.h"

// Debug and info lines are off by default; warnings would still show, and none are logged.
Q_LOGGING_CATEGORY(lcConnect, "seat8426.connect", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSync, "seat8426.sync", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRealtime, "seat8426.realtime", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSend, "seat8426.send", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRouting, "seat8426.routing", QtWarningMsg)
Q_LOGGING_CATEGORY(lcInstance, "seat8426.instance", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "seat8426.store", QtWarningMsg)

namespace ChatAPI {

void logVerbosely() {
    QLoggingCategory::setFilterRules(QStringLiteral("seat8426.*=true"));
}

} // namespace ChatAPI
