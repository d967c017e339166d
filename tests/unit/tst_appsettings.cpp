// Interface preferences, the preference/secret store and the deployment configuration.
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"

class TestAppSettings : public QObject
{
    Q_OBJECT

    PreferenceStore *store() { return Platform::preferences(); }

private Q_SLOTS:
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
        QVERIFY(runTask(s.load()).ok());
        QCOMPARE(spy.count(), 1);   // one notification for all four
        QCOMPARE(s.compactMode(), false);
        QCOMPARE(s.showAvatars(), true);
        QCOMPARE(s.animationsEnabled(), true);
        QCOMPARE(s.themeMode(), QStringLiteral("system"));
    }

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

        s.resetToDefaults();
        QVERIFY(runTask(s.load()).ok());
        QCOMPARE(s.compactMode(), true);
        QCOMPARE(s.showAvatars(), false);
        QCOMPARE(s.animationsEnabled(), false);
        QCOMPARE(s.themeMode(), QStringLiteral("Sepia"));
    }

    void tokenFallbackFileIsOwnerOnly()
    {
        auto *settings = dynamic_cast<SettingsPreferenceStore *>(store());
        QVERIFY(settings);
        QVERIFY(!settings->keychainInUse());   // no session bus in tests: the file, at once
        QElapsedTimer timer;
        timer.start();
        const AuthService auth(QStringLiteral("http://127.0.0.1:1/api/v1"));
        QVERIFY(runTask(auth.saveToken(QStringLiteral("s3cret"))).ok());
        QCOMPARE(runTask(auth.getToken()).value, std::optional<std::optional<QString>>(QStringLiteral("s3cret")));
        QVERIFY(timer.elapsed() < 1000);
        const QFile::Permissions perms = QFile::permissions(settings->fileName());
        QCOMPARE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        QVERIFY(perms & QFile::ReadOwner);
        QCOMPARE(QSettings().value("auth_token").toString(), QStringLiteral("s3cret"));
        QVERIFY(runTask(auth.clearToken()).ok());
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
        qputenv("VELMORA_REGISTRATION_URL", "https://env.example/auth/register");
        qputenv("VELMORA_REALTIME_URL", "https://env.example/rtdb");
        const AppConfig c = AppConfig::resolve({"velmora", "--realtime-url", "https://opt.example/rtdb",
                                                "--firebase-api-key=k1"});
        QCOMPARE(c.apiBaseUrl, QStringLiteral("https://file.example/api/v1"));          // file over default
        QCOMPARE(c.webRegistrationUrl, QStringLiteral("https://env.example/auth/register"));  // env over file
        QCOMPARE(c.realtimeUrl, QStringLiteral("https://opt.example/rtdb"));             // option over env
        QCOMPARE(c.firebase.apiKey, QStringLiteral("k1"));
        QCOMPARE(c.firebase.projectId, QStringLiteral("from-file"));
        qunsetenv("VELMORA_REGISTRATION_URL");
        qunsetenv("VELMORA_REALTIME_URL");
        QFile::remove(file);
        const AppConfig d = AppConfig::resolve({"velmora"});
        QCOMPARE(d.apiBaseUrl, QStringLiteral(VELMORA_DEFAULT_API_BASE_URL));
    }

    void insecureApiUrlRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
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
        QCOMPARE(!c.validate().has_value(), accepted);
    }
};

VELMORA_TEST_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
