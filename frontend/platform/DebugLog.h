#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcVelmora)

// One line on the "velmora" logging category. Never pass a token, code or other secret.
void debugLog(const QString &line);
