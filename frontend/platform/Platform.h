#pragma once

#include <QStringList>
#include <memory>

#include "platform/DeepLinkReceiver.h"
#include "platform/FilePicker.h"
#include "platform/FirebaseCore.h"
#include "platform/LocalNotifications.h"
#include "platform/PreferenceStore.h"
#include "platform/PushMessaging.h"
#include "platform/RichTextBridge.h"
#include "platform/SystemColorScheme.h"
#include "platform/UrlOpener.h"

// The native services the host registers and the application library calls. A service nobody
// registered gets its default Qt-backed implementation on first use; tests register fakes.
class Platform
{
public:
    static DeepLinkReceiver *deepLinks();
    static FilePicker *filePicker();
    static FirebaseCore *firebaseCore();
    static PushMessaging *pushMessaging();
    static LocalNotifications *localNotifications();
    static RichTextBridge *richTextBridge();
    static PreferenceStore *preferences();
    static UrlOpener *urlOpener();
    static SystemColorScheme *colorScheme();

    static void registerDeepLinks(std::unique_ptr<DeepLinkReceiver> service);
    static void registerFilePicker(std::unique_ptr<FilePicker> service);
    static void registerFirebaseCore(std::unique_ptr<FirebaseCore> service);
    static void registerPushMessaging(std::unique_ptr<PushMessaging> service);
    static void registerLocalNotifications(std::unique_ptr<LocalNotifications> service);
    static void registerRichTextBridge(std::unique_ptr<RichTextBridge> service);
    static void registerPreferences(std::unique_ptr<PreferenceStore> service);
    static void registerUrlOpener(std::unique_ptr<UrlOpener> service);
    static void registerColorScheme(std::unique_ptr<SystemColorScheme> service);

    // Names of the registered services, in the order they were registered.
    static QStringList registrationOrder();
    // Drops every service (tests, and the end of the program before QApplication goes away).
    static void reset();
};
