#pragma once

#include <QCoroTask>
#include <QUrl>

// Opens an address with the platform's default handler (the browser for web pages).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the platform could not open it.
    virtual QCoro::Task<bool> launchUrl(QUrl url) = 0;
};

class DesktopUrlOpener : public UrlOpener
{
public:
    QCoro::Task<bool> launchUrl(QUrl url) override;
};
