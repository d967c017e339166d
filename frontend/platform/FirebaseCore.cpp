/*
 * Reports why Firebase cannot start here: an empty apiKey, appId or projectId is reported first,
 * otherwise the missing native SDK, named with the OS product type.
 */
#include "platform/FirebaseCore.h"

#include <QSysInfo>

#include "platform/PlatformException.h"

QCoro::Task<void> UnavailableFirebaseCore::initializeApp(FirebaseOptions options)
{
    if (options.apiKey.isEmpty() || options.appId.isEmpty() || options.projectId.isEmpty())
        throw PlatformException(QStringLiteral("the Firebase configuration is incomplete"));
    throw PlatformException(QStringLiteral("no native Firebase SDK for %1").arg(QSysInfo::productType()));
    co_return;
}
