// The per-user desktop entry that registers the "velmora" scheme, next to a packaged one.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "TestEnv.h"
#include "platform/DeepLinkReceiver.h"

namespace {
// Creates any missing parent folders, then writes the file from scratch. A failed open ends only
// this helper through QVERIFY, and the calling test goes on. When `executable` is set, the owner's
// execute bit is added after the file is closed.
void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // The execute bit lets the stub in bin/ be found as a runnable program when "velmora" is
    // looked up on PATH.
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}
}  // namespace

class DesktopEntryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A system data folder (where a package puts its entry) and a folder on PATH with the program.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("system"))));
        // The bin folder goes in front of the existing PATH, so a bare "velmora" resolves to the
        // stub there before any installed copy.
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
        writeFile(m_dir.filePath(QStringLiteral("bin/velmora")), "#!/bin/sh\n", true);
        // This second copy sits outside PATH, so an entry that starts "velmora" by name does not
        // point at it.
        writeFile(m_dir.filePath(QStringLiteral("build/velmora")), "#!/bin/sh\n", true);
    }

    // Each row says what Exec line the packaged entry has, which program is being registered, and
    // whether a per-user entry must appear. An empty systemExec means no packaged entry exists.
    void userEntryOnlyWithoutAPackagedOne_data()
    {
        QTest::addColumn<QString>("systemExec");  // empty: no system entry
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("userEntryWritten");
        const QString installed = m_dir.filePath(QStringLiteral("bin/velmora"));
        const QString build = m_dir.filePath(QStringLiteral("build/velmora"));
        // Here the bare name resolves through PATH to the same file as `program`. The packaged
        // entry already covers it, so no user entry is written.
        QTest::newRow("package starts it by name") << "velmora %u" << installed << false;
        QTest::newRow("package starts it by quoted path") << "\"" + installed + "\" %u" << installed << false;
        // The name resolves to bin/velmora, but the program is build/velmora. Because they differ,
        // a user entry is needed.
        QTest::newRow("package starts another copy") << "velmora %u" << build << true;
        QTest::newRow("no package") << QString() << installed << true;
    }

    void userEntryOnlyWithoutAPackagedOne()
    {
        QFETCH(QString, systemExec);
        QFETCH(QString, program);
        QFETCH(bool, userEntryWritten);
        const QString systemEntry = m_dir.filePath(QStringLiteral("system/applications/velmora.desktop"));
        const QString userEntry =
            QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QStringLiteral("/velmora.desktop");
        // Both entries are removed first so that one row's files cannot decide the next row's
        // result.
        QFile::remove(systemEntry);
        QFile::remove(userEntry);
        if (!systemExec.isEmpty())
            writeFile(systemEntry, "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + systemExec.toUtf8()
                                       + "\nIcon=velmora\nMimeType=x-scheme-handler/velmora;\n");

        // The call reports success in every row, whether or not it wrote a user entry.
        QVERIFY(LocalSocketDeepLinkReceiver::installDesktopEntry(program));
        QCOMPARE(QFile::exists(userEntry), userEntryWritten);
        if (userEntryWritten) {
            QFile file(userEntry);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A written entry must quote the program's path and pass the URL as %u.
            QVERIFY(file.readAll().contains("Exec=\"" + program.toUtf8() + "\" %u\n"));
        }
    }

private:
    QTemporaryDir m_dir;
};

VELMORA_TEST_MAIN(DesktopEntryTest)
#include "tst_desktopentry.moc"
