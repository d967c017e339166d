// Interface preferences, the preference/secret store and the deployment configuration.
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "platform/PreferenceStore.h"
#include "services/RealtimeStream.h"

namespace {
// A keychain kept in memory that fails on demand; its state outlives the store that owns it, as
// the system keychain outlives the program.
struct FakeKeychain
{
    // Secrets by key name; every store built over the same keychain sees the same map.
    QMap<QString, QString> entries;
    // When set, read returns failed with a message, whatever the key.
    bool failRead = false;
    bool failWrite = false;
    bool failRemove = false;
};

class FakeSecretStore : public SecretStore
{
public:
    // Sharing ownership lets a test drop one store and build the next over the same keychain
    // state.
    explicit FakeSecretStore(std::shared_ptr<FakeKeychain> k) : m_k(std::move(k)) {}
    // Always reports itself usable, so the store's own keychain-failure handling is reached only
    // through the fail flags.
    bool available() override { return true; }
    QCoro::Task<Result> read(QString key) override
    {
        // The message text ends up in the store's debug output, which the tests match exactly with
        // ignoreMessage.
        if (m_k->failRead)
            co_return Result{Status::failed, {}, QStringLiteral("read refused")};
        // A missing key is notFound, not failed, so the store can tell an empty keychain from a
        // broken one.
        if (!m_k->entries.contains(key))
            co_return Result{Status::notFound, {}, {}};
        co_return Result{Status::ok, m_k->entries.value(key), {}};
    }
    QCoro::Task<Result> write(QString key, QString value) override
    {
        if (m_k->failWrite)
            co_return Result{Status::failed, {}, QStringLiteral("write refused")};
        m_k->entries.insert(key, value);
        co_return Result{Status::ok, {}, {}};
    }
    QCoro::Task<Result> remove(QString key) override
    {
        if (m_k->failRemove)
            co_return Result{Status::failed, {}, QStringLiteral("delete refused")};
        // Removing an absent key reports notFound rather than ok.
        co_return Result{m_k->entries.remove(key) ? Status::ok : Status::notFound, {}, {}};
    }

private:
    std::shared_ptr<FakeKeychain> m_k;
};

// One run of the program: a store over the preference file and the (fake) keychain.
std::unique_ptr<SettingsPreferenceStore> startProgram(const std::shared_ptr<FakeKeychain> &k)
{
    // The preference file is the default QSettings location, which stays in place between calls
    // just as the keychain does, so two calls model two launches.
    return std::make_unique<SettingsPreferenceStore>(std::make_unique<FakeSecretStore>(k));
}

// Reduces the result to the token itself; a read that yields no value at all counts as no token,
// the same as a token that is absent.
std::optional<QString> readToken(PreferenceStore &store)
{
    return runTask(store.readSecret(QStringLiteral("auth_token"))).value.value_or(std::nullopt);
}
} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT

    PreferenceStore *store() { return Platform::preferences(); }

private Q_SLOTS:
    // Clears the four interface keys and the in-memory values before each test, so no test sees
    // values persisted by an earlier one.
    void init()
    {
        for (const char *k : {AppSettings::compactModeKey, AppSettings::showAvatarsKey, AppSettings::animationsKey,
                              AppSettings::themeModeKey})
            store()->remove(QString::fromLatin1(k));
        AppSettings::instance().resetToDefaults();
    }

    void defaultsFromAnEmptyStore()
    {
        AppSettings &s = AppSettings::instance();
        QSignalSpy spy(&s, &AppSettings::changed);
        // Loading from an empty store must still succeed and emit changed exactly once, not once
        // per value.
        QVERIFY(runTask(s.load()).ok());
        QCOMPARE(spy.count(), 1);   // one notification for all four
        QCOMPARE(s.compactMode(), false);
        QCOMPARE(s.showAvatars(), true);
        QCOMPARE(s.animationsEnabled(), true);
        QCOMPARE(s.themeMode(), QStringLiteral("system"));
    }

    // Each setter succeeds, emits changed once, and writes its key straight to the preference
    // file.
    void settersNotifyAndPersist()
    {
        AppSettings &s = AppSettings::instance();
        QSignalSpy spy(&s, &AppSettings::changed);
        QVERIFY(runTask(s.setCompactMode(true)).ok());
        QVERIFY(runTask(s.setShowAvatars(false)).ok());
        QVERIFY(runTask(s.setAnimationsEnabled(false)).ok());
        QVERIFY(runTask(s.setThemeMode(QStringLiteral("Sepia"))).ok());   // stored as given
        QCOMPARE(spy.count(), 4);

        // What a new process would read from the preference file.
        QSettings file;
        QCOMPARE(file.value("ui_pref_compact_mode").toBool(), true);
        QCOMPARE(file.value("ui_pref_show_avatars").toBool(), false);
        QCOMPARE(file.value("ui_pref_animations").toBool(), false);
        QCOMPARE(file.value("ui_pref_theme_mode").toString(), QStringLiteral("Sepia"));

        // Resetting first proves that load restores the values from the file, not from memory.
        s.resetToDefaults();
        QVERIFY(runTask(s.load()).ok());
        QCOMPARE(s.compactMode(), true);
        QCOMPARE(s.showAvatars(), false);
        QCOMPARE(s.animationsEnabled(), false);
        QCOMPARE(s.themeMode(), QStringLiteral("Sepia"));
    }

    // The keychain is not used here, so the token goes to the preference file. The timer checks
    // that this fallback happens without a long wait.
    void tokenFallbackFileIsOwnerOnly()
    {
        auto *settings = dynamic_cast<SettingsPreferenceStore *>(store());
        QVERIFY(settings);
        QVERIFY(!settings->keychainInUse());   // no session bus in tests: the file, at once
        QElapsedTimer timer;
        timer.start();
        // The address is only needed to construct the service; the assertions below cover token
        // storage alone.
        const AuthService auth(QStringLiteral("http://127.0.0.1:1/api/v1"));
        QVERIFY(runTask(auth.saveToken(QStringLiteral("s3cret"))).ok());
        // The outer optional is the call's result and the inner one whether a token exists, so a
        // stored token compares as a doubly wrapped string.
        QCOMPARE(runTask(auth.getToken()).value, std::optional<std::optional<QString>>(QStringLiteral("s3cret")));
        QVERIFY(timer.elapsed() < 1000);
        // The fallback file holds the token in the clear, so no group or other read or write bit
        // may be set on it; the owner must still be able to read it.
        const QFile::Permissions perms = QFile::permissions(settings->fileName());
        QCOMPARE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        QVERIFY(perms & QFile::ReadOwner);
        QCOMPARE(QSettings().value("auth_token").toString(), QStringLiteral("s3cret"));
        QVERIFY(runTask(auth.clearToken()).ok());
        QVERIFY(!QSettings().contains("auth_token"));
    }

    // Sign-out removes the token from the keychain and the file; a keychain that refuses the
    // delete is reported and the next start is signed out all the same.
    void signOutWithFailingKeychainDelete()
    {
        // A fresh keychain per test; the preference file is shared, so every test here leaves it
        // without any token.
        auto keychain = std::make_shared<FakeKeychain>();
        auto first = startProgram(keychain);
        QVERIFY(runTask(first->writeSecret(QStringLiteral("auth_token"), QStringLiteral("s3cret"))).ok());
        QCOMPARE(keychain->entries.value("auth_token"), QStringLiteral("s3cret"));
        // With a working keychain, the token must be written only there and never also in the
        // file.
        QVERIFY(!QSettings().contains("auth_token"));   // not in the clear as well

        keychain->failRemove = true;
        QTest::ignoreMessage(QtDebugMsg, "Keychain delete failed; the secret may remain in the keychain: delete refused");
        // A refused keychain delete still counts as a successful sign-out; the failure is only
        // logged.
        QVERIFY(runTask(first->removeSecret(QStringLiteral("auth_token"))).ok());
        QCOMPARE(readToken(*first), std::nullopt);
        first.reset();

        // A new launch over the keychain that still holds the token must read as signed out. The
        // repeated log line shows that the read tries the delete again.
        auto second = startProgram(keychain);
        QTest::ignoreMessage(QtDebugMsg, "Keychain delete failed; the secret may remain in the keychain: delete refused");
        QCOMPARE(readToken(*second), std::nullopt);   // the next start is signed out

        keychain->failRemove = false;   // the keychain is back: the old entry finally goes
        QCOMPARE(readToken(*second), std::nullopt);
        QVERIFY(keychain->entries.isEmpty());
        // The filter matches any file key whose name contains the token's name, so no leftover
        // entry about the removed token remains.
        QVERIFY(QSettings().allKeys().filter("auth_token").isEmpty());

        // A new sign-in after all that is kept as usual.
        QVERIFY(runTask(second->writeSecret(QStringLiteral("auth_token"), QStringLiteral("fresh"))).ok());
        QCOMPARE(readToken(*second), std::optional<QString>(QStringLiteral("fresh")));
    }

    // A token written to the file while the keychain failed is the newest one: later starts read
    // it (whether the keychain has no entry or an older one) and move it into the keychain.
    void fileCopyFromAnOutageIsReadAndMoved_data()
    {
        // An empty string stands for a keychain with no prior token entry.
        QTest::addColumn<QString>("olderInKeychain");
        QTest::newRow("keychain has none") << QString();
        QTest::newRow("keychain has an older one") << "old";
    }
    void fileCopyFromAnOutageIsReadAndMoved()
    {
        QFETCH(QString, olderInKeychain);
        auto keychain = std::make_shared<FakeKeychain>();
        if (!olderInKeychain.isEmpty())
            keychain->entries.insert("auth_token", olderInKeychain);
        // The first launch cannot write to the keychain, so the token falls back to the file.
        keychain->failWrite = true;
        auto first = startProgram(keychain);
        QTest::ignoreMessage(QtDebugMsg, "Keychain unavailable, using the preference file: write refused");
        QVERIFY(runTask(first->writeSecret(QStringLiteral("auth_token"), QStringLiteral("new"))).ok());
        QCOMPARE(QSettings().value("auth_token").toString(), QStringLiteral("new"));
        first.reset();

        keychain->failWrite = false;
        auto second = startProgram(keychain);
        // The file copy wins over any older keychain entry and is moved into the keychain, then
        // removed from the file.
        QCOMPARE(readToken(*second), std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(keychain->entries.value("auth_token"), QStringLiteral("new"));
        QVERIFY(!QSettings().contains("auth_token"));   // no longer on disk in the clear

        // Signing out then leaves nothing anywhere.
        QVERIFY(runTask(second->removeSecret(QStringLiteral("auth_token"))).ok());
        QVERIFY(keychain->entries.isEmpty());
        // A third launch confirms the sign-out held in both places.
        QCOMPARE(readToken(*startProgram(keychain)), std::nullopt);
    }

    void failingKeychainReadFallsBackToTheFile()
    {
        auto keychain = std::make_shared<FakeKeychain>();
        keychain->failWrite = true;
        auto store = startProgram(keychain);
        QTest::ignoreMessage(QtDebugMsg, "Keychain unavailable, using the preference file: write refused");
        QVERIFY(runTask(store->writeSecret(QStringLiteral("auth_token"), QStringLiteral("t"))).ok());
        keychain->failWrite = false;
        // Now writes work but reads fail, so the next launch must take the token from the file
        // left by the first one.
        keychain->failRead = true;
        auto next = startProgram(keychain);
        QTest::ignoreMessage(QtDebugMsg, "Keychain unavailable, using the preference file: read refused");
        QCOMPARE(readToken(*next), std::optional<QString>(QStringLiteral("t")));
        // Removing must still clear the file copy even though the keychain read was refused.
        QVERIFY(runTask(next->removeSecret(QStringLiteral("auth_token"))).ok());
        QVERIFY(!QSettings().contains("auth_token"));
    }

    void configResolutionOrder()
    {
        const QString file = AppConfig::configFilePath();
        {
            QSettings ini(file, QSettings::IniFormat);
            ini.setValue("api_base_url", "https://file.example/api/v1");
            ini.setValue("registration_url", "https://file.example/auth/register");
            ini.setValue("firebase/project_id", "from-file");
        }
        // Two settings come from the environment; the realtime one is also given on the command
        // line, to test that the option wins.
        qputenv("VELMORA_REGISTRATION_URL", "https://env.example/auth/register");
        qputenv("VELMORA_REALTIME_URL", "https://env.example/rtdb");
        // Both the separate-value and the name=value option forms are accepted.
        const AppConfig c = AppConfig::resolve({"velmora", "--realtime-url", "https://opt.example/rtdb",
                                                "--firebase-api-key=k1"});
        QCOMPARE(c.apiBaseUrl, QStringLiteral("https://file.example/api/v1"));          // file over default
        QCOMPARE(c.webRegistrationUrl, QStringLiteral("https://env.example/auth/register"));  // env over file
        QCOMPARE(c.realtimeUrl, QStringLiteral("https://opt.example/rtdb"));             // option over env
        QCOMPARE(c.firebase.apiKey, QStringLiteral("k1"));
        QCOMPARE(c.firebase.projectId, QStringLiteral("from-file"));
        // Removing the variables and the file restores a clean state for later tests, and for the
        // defaults check just below.
        qunsetenv("VELMORA_REGISTRATION_URL");
        qunsetenv("VELMORA_REALTIME_URL");
        QFile::remove(file);
        const AppConfig d = AppConfig::resolve({"velmora"});
        QCOMPARE(d.apiBaseUrl, QStringLiteral(VELMORA_DEFAULT_API_BASE_URL));
    }

    void realtimeUrlTrailingSlashes()
    {
        // Every trailing slash is stripped, two in this case, not just one.
        const AppConfig c = AppConfig::resolve({"velmora", "--realtime-url=https://rt.example/db//"});
        QCOMPARE(c.realtimeUrl, QStringLiteral("https://rt.example/db"));
        // A base handed straight to a service is joined without a doubled slash too.
        QCOMPARE(realtime::locationUrl(QStringLiteral("https://rt.example/db/"), QStringLiteral("/project_events/p1")),
                 QUrl(QStringLiteral("https://rt.example/db/project_events/p1.json")));
        QCOMPARE(realtime::locationUrl(QStringLiteral("https://rt.example/"), QStringLiteral("/project_events/p1")),
                 QUrl(QStringLiteral("https://rt.example/project_events/p1.json")));
    }

    void insecureApiUrlRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        // https is accepted for any host, while plain http only for a loopback host: any 127.x
        // address, localhost or ::1. Private-network addresses, other schemes and an empty URL are
        // refused.
        QTest::newRow("https remote") << "https://api.example.com/api/v1" << true;
        QTest::newRow("http loopback") << "http://127.0.0.1:8787/api/v1" << true;
        QTest::newRow("http 127.x") << "http://127.4.5.6/api/v1" << true;
        QTest::newRow("http localhost") << "http://localhost:8787/api/v1" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:8787/api/v1" << true;
        QTest::newRow("http remote") << "http://api.example.com/api/v1" << false;
        QTest::newRow("http private address") << "http://192.168.1.10/api/v1" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/api/v1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void insecureApiUrlRefused()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        AppConfig c;
        c.apiBaseUrl = url;
        c.realtimeUrl = QStringLiteral("https://rt.example/db");
        // validate returns an error message when refused and nothing when accepted.
        QCOMPARE(!c.validate().has_value(), accepted);
        // The realtime database follows the same rule.
        AppConfig r;
        r.apiBaseUrl = QStringLiteral("https://api.example.com/api/v1");
        r.realtimeUrl = url;
        QCOMPARE(!r.validate().has_value(), accepted);
        if (!accepted)
            QVERIFY(r.validate()->contains(QStringLiteral("realtime")));
    }
};

// Expands to the test entry point defined in TestEnv.h.
VELMORA_TEST_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
