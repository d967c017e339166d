// Each folder of the application library includes only its own folder and the folders below it.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest/QTest>

#include "TestEnv.h"

class TestLayering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Walks every .h and .cpp file under the library root and checks each quoted include against
    // the layer table; all problems are collected and reported in a single failure.
    void foldersIncludeOnlyTheLayersBelow()
    {
        // What each folder may include besides itself.
        const QHash<QString, QStringList> allowed = {
            {QStringLiteral("platform"), {}},
            {QStringLiteral("config"), {}},
            {QStringLiteral("core"), {QStringLiteral("platform")}},
            {QStringLiteral("models"), {QStringLiteral("core")}},
            {QStringLiteral("services"), {QStringLiteral("models"), QStringLiteral("core"), QStringLiteral("platform")}},
            {QStringLiteral("widgets"),
             {QStringLiteral("models"), QStringLiteral("core"), QStringLiteral("config"), QStringLiteral("platform")}},
            {QStringLiteral("screens"),
             {QStringLiteral("services"), QStringLiteral("widgets"), QStringLiteral("models"), QStringLiteral("core"),
              QStringLiteral("config"), QStringLiteral("platform")}},
            {QStringLiteral("main"),
             {QStringLiteral("screens"), QStringLiteral("services"), QStringLiteral("widgets"), QStringLiteral("models"),
              QStringLiteral("core"), QStringLiteral("config"), QStringLiteral("platform")}},
        };
        // Paths are taken relative to this root, so the first part of each path is its layer
        // folder.
        const QString root = QStringLiteral(VELMORA_SOURCE_DIR "/frontend/");
        // Only quoted includes match, so angle-bracket headers are never checked; MultilineOption
        // lets ^ match at the start of every line.
        static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                                QRegularExpression::MultilineOption);
        QStringList problems;
        int files = 0;
        QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size());
            // For a file directly in the root this is the file name, but such files are skipped
            // just below.
            const QString folder = relative.section(QLatin1Char('/'), 0, 0);
            if (!relative.contains(QLatin1Char('/')))
                continue;   // the build file
            ++files;
            // A folder missing from the table is reported rather than ignored, so every new folder
            // has to be placed in the layers.
            if (!allowed.contains(folder)) {
                problems << relative + QStringLiteral(": a folder with no place in the layers");
                continue;
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString target = m.next().captured(1);
                const QString targetFolder = target.section(QLatin1Char('/'), 0, 0);
                // A quoted include with no folder part is reported as outside the library; a
                // file's own folder is always allowed, whatever the table says.
                if (!target.contains(QLatin1Char('/')))
                    problems << relative + QStringLiteral(" includes \"%1\", which is not in the library").arg(target);
                else if (targetFolder != folder && !allowed.value(folder).contains(targetFolder))
                    problems << relative + QStringLiteral(" includes \"%1\" from a layer above or beside it").arg(target);
            }
        }
        // Guards against a wrong root: with no files found, the problem list would be empty and
        // the test would pass.
        QVERIFY2(files > 100, "the sources were not found");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

VELMORA_TEST_MAIN(TestLayering)
#include "tst_layering.moc"
