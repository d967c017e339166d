/*
 * Holds one lazily built registry of platform services for the whole process. Each getter returns
 * the registered service, or, when the slot is empty, builds its desktop default and keeps it.
 * Each register call replaces the slot and records the service's name in the registration order.
 * reset empties every slot and the order.
 */
#include "platform/Platform.h"

namespace {
struct Registry
{
    std::unique_ptr<DeepLinkReceiver> deepLinks;
    std::unique_ptr<FilePicker> filePicker;
    std::unique_ptr<FirebaseCore> firebaseCore;
    std::unique_ptr<PushMessaging> pushMessaging;
    std::unique_ptr<LocalNotifications> localNotifications;
    std::unique_ptr<RichTextBridge> richTextBridge;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<SystemColorScheme> colorScheme;
    QStringList order;
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Default must derive from T; the extra arguments are used only when the slot is empty, so later
// calls ignore them.
template<typename T, typename Default, typename... Args>
T *getOrCreate(std::unique_ptr<T> &slot, Args &&...args)
{
    if (!slot)
        slot = std::make_unique<Default>(std::forward<Args>(args)...);
    return slot.get();
}

// Replacing a slot destroys its previous service, so pointers handed out earlier for it must not
// be used afterwards.
template<typename T>
void put(std::unique_ptr<T> &slot, std::unique_ptr<T> service, const char *name)
{
    slot = std::move(service);
    auto &order = registry().order;
    // A repeated registration moves the name to the end: registering file picker, url opener, then
    // file picker again yields url opener, file picker.
    order.removeAll(QString::fromLatin1(name));
    order << QString::fromLatin1(name);
}
} // namespace

DeepLinkReceiver *Platform::deepLinks()
{
    // The default receiver starts without an initial link and is not made to listen here.
    return getOrCreate<DeepLinkReceiver, LocalSocketDeepLinkReceiver>(registry().deepLinks, std::nullopt);
}
FilePicker *Platform::filePicker() { return getOrCreate<FilePicker, QtFilePicker>(registry().filePicker); }
FirebaseCore *Platform::firebaseCore()
{
    return getOrCreate<FirebaseCore, UnavailableFirebaseCore>(registry().firebaseCore);
}
PushMessaging *Platform::pushMessaging()
{
    return getOrCreate<PushMessaging, UnavailablePushMessaging>(registry().pushMessaging);
}
LocalNotifications *Platform::localNotifications()
{
    return getOrCreate<LocalNotifications, DesktopLocalNotifications>(registry().localNotifications);
}
RichTextBridge *Platform::richTextBridge()
{
    return getOrCreate<RichTextBridge, ClipboardRichTextBridge>(registry().richTextBridge);
}
PreferenceStore *Platform::preferences()
{
    return getOrCreate<PreferenceStore, SettingsPreferenceStore>(registry().preferences);
}
UrlOpener *Platform::urlOpener() { return getOrCreate<UrlOpener, DesktopUrlOpener>(registry().urlOpener); }
SystemColorScheme *Platform::colorScheme()
{
    // The color scheme's default is the SystemColorScheme class itself.
    return getOrCreate<SystemColorScheme, SystemColorScheme>(registry().colorScheme);
}

void Platform::registerDeepLinks(std::unique_ptr<DeepLinkReceiver> s) { put(registry().deepLinks, std::move(s), "deep-link receiver"); }
void Platform::registerFilePicker(std::unique_ptr<FilePicker> s) { put(registry().filePicker, std::move(s), "file picker"); }
void Platform::registerFirebaseCore(std::unique_ptr<FirebaseCore> s) { put(registry().firebaseCore, std::move(s), "firebase core"); }
void Platform::registerPushMessaging(std::unique_ptr<PushMessaging> s) { put(registry().pushMessaging, std::move(s), "push messaging"); }
void Platform::registerLocalNotifications(std::unique_ptr<LocalNotifications> s) { put(registry().localNotifications, std::move(s), "local notifications"); }
void Platform::registerRichTextBridge(std::unique_ptr<RichTextBridge> s) { put(registry().richTextBridge, std::move(s), "rich-text bridge"); }
void Platform::registerPreferences(std::unique_ptr<PreferenceStore> s) { put(registry().preferences, std::move(s), "preference store"); }
void Platform::registerUrlOpener(std::unique_ptr<UrlOpener> s) { put(registry().urlOpener, std::move(s), "url opener"); }
void Platform::registerColorScheme(std::unique_ptr<SystemColorScheme> s) { put(registry().colorScheme, std::move(s), "color scheme"); }

QStringList Platform::registrationOrder() { return registry().order; }

// After reset, the next getter call builds a fresh default, and registrationOrder stays empty
// until something registers again.
void Platform::reset()
{
    Registry &r = registry();
    r.deepLinks.reset();
    r.filePicker.reset();
    r.firebaseCore.reset();
    r.pushMessaging.reset();
    r.localNotifications.reset();
    r.richTextBridge.reset();
    r.preferences.reset();
    r.urlOpener.reset();
    r.colorScheme.reset();
    r.order.clear();
}
