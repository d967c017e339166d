/*
 * Writes debug lines, unquoted, to one Qt logging category.
 */
#include "platform/DebugLog.h"

Q_LOGGING_CATEGORY(lcVelmora, "velmora")

void debugLog(const QString &line)
{
    qCDebug(lcVelmora).noquote() << line;
}
