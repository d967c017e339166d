/*
 * Installs one implementation of each platform service. The deep-link receiver is the only one the
 * caller can supply.
 */
#include "GeneratedPluginRegistrant.h"

#include "platform/Platform.h"

void RegisterGeneratedPlugins(std::unique_ptr<DeepLinkReceiver> deepLinks)
{
    // When no receiver is given, a local-socket receiver is built with an empty optional argument.
    if (!deepLinks)
        deepLinks = std::make_unique<LocalSocketDeepLinkReceiver>(std::nullopt);
    Platform::registerDeepLinks(std::move(deepLinks));
    Platform::registerFilePicker(std::make_unique<QtFilePicker>());
    Platform::registerFirebaseCore(std::make_unique<UnavailableFirebaseCore>());
    Platform::registerPushMessaging(std::make_unique<UnavailablePushMessaging>());
    Platform::registerLocalNotifications(std::make_unique<DesktopLocalNotifications>());
    Platform::registerRichTextBridge(std::make_unique<ClipboardRichTextBridge>());
    Platform::registerPreferences(std::make_unique<SettingsPreferenceStore>());
    Platform::registerUrlOpener(std::make_unique<DesktopUrlOpener>());
}
