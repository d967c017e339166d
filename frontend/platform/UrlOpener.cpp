/*
 * Turns down an invalid URL at once; otherwise it returns what QDesktopServices::openUrl reports.
 */
#include "platform/UrlOpener.h"

#include <QDesktopServices>

QCoro::Task<bool> DesktopUrlOpener::launchUrl(QUrl url)
{
    if (!url.isValid())
        co_return false;
    co_return QDesktopServices::openUrl(url);
}
