/*
 * Declares the push-messaging contract: a message record, the permission outcomes, and an abstract
 * QObject client. Callers ask for permission and a device token through awaitable tasks. They may
 * register one background handler, and they listen to three signals: token refreshes, messages in
 * the foreground, and messages that opened the app. The unavailable variant fails both requests.
 */
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <optional>

struct PushMessage
{
    QString messageId;
    bool hasNotification = false;
    QString notificationTitle;
    QVariantMap data;
};

enum class PushAuthorizationStatus { authorized, denied, notDetermined, provisional };

// The push-messaging client. Events arrive on the GUI thread's event loop.
class PushMessaging : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    using BackgroundHandler = std::function<void(const PushMessage &)>;

    virtual void setBackgroundHandler(BackgroundHandler handler) = 0;
    virtual QCoro::Task<PushAuthorizationStatus> requestPermission() = 0;
    virtual QCoro::Task<std::optional<QString>> getToken() = 0;

Q_SIGNALS:
    void tokenRefreshed(const QString &token);
    void foregroundMessage(const PushMessage &message);
    void messageOpenedApp(const PushMessage &message);
};

// No push-messaging SDK on this platform: asking for permission fails with the reason.
class UnavailablePushMessaging : public PushMessaging
{
    Q_OBJECT
public:
    using PushMessaging::PushMessaging;
    void setBackgroundHandler(BackgroundHandler handler) override { m_handler = std::move(handler); }
    QCoro::Task<PushAuthorizationStatus> requestPermission() override;
    QCoro::Task<std::optional<QString>> getToken() override;

private:
    // Holds the handler from the latest setBackgroundHandler call; each call replaces the previous
    // one.
    BackgroundHandler m_handler;
};
