/*
 * Both calls of the unavailable client throw a PlatformException naming the operating system's
 * product type, as reported by QSysInfo::productType().
 */
#include "platform/PushMessaging.h"

#include <QSysInfo>

#include "platform/PlatformException.h"

static QString unavailableReason()
{
    return QStringLiteral("no push-messaging SDK for %1").arg(QSysInfo::productType());
}

QCoro::Task<PushAuthorizationStatus> UnavailablePushMessaging::requestPermission()
{
    throw PlatformException(unavailableReason());
    // The co_return is what makes this function a coroutine, so the throw above reaches the caller
    // through the returned task when it is awaited.
    co_return PushAuthorizationStatus::denied;
}

QCoro::Task<std::optional<QString>> UnavailablePushMessaging::getToken()
{
    throw PlatformException(unavailableReason());
    co_return std::nullopt;
}
