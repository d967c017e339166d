// The profile view, the profile editor (name, avatar upload and removal, picture loading) and the
// workspace profile editor, against a real loopback server.
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <memory>
#include <optional>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/organizations/EditOrgProfileScreen.h"
#include "screens/profile/AvatarSquare.h"
#include "screens/profile/DesktopProfileView.h"
#include "screens/profile/EditProfileScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/SnackBar.h"

namespace {
// Stands in for the platform's file picker: init() registers it through Platform. It counts each
// call, keeps the last filter list and answers with answer; nullopt plays a cancelled picker.
class FakeFilePicker : public FilePicker
{
public:
    std::optional<QString> answer;
    int calls = 0;
    QStringList filters;

    QCoro::Task<std::optional<QString>> pickFile(QWidget *, QString, QStringList nameFilters) override
    {
        ++calls;
        filters = nameFilters;
        co_return answer;
    }
};

// Encodes an 8×8 image filled with one colour as PNG bytes. The picture on disk is blue and the
// server's pictures are red. Encoding the same colour again gives the same bytes, which the upload
// checks compare against.
QByteArray png(const QColor &color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A red PNG served with an image content type, for addresses that should load as a picture.
Response pngResponse()
{
    return Response::text(200, png(Qt::red), "image/png");
}
} // namespace

// Each test hosts one screen in its own window and talks to the loopback server. A fresh fake
// picker is registered in init() and the platform is reset in cleanup().
class TestProfile : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Holds the blue test picture written in initTestCase. picturePath is its full path, used as
    // the picker's answer.
    QTemporaryDir files;
    QString picturePath;
    // Not owning: it points into the picker registered by init(), which is replaced every test.
    FakeFilePicker *picker = nullptr;
    // Owns the host window and, through the layout, the screen inside it, so resetting it destroys
    // the screen.
    std::unique_ptr<QWidget> window;
    // Counts calls of the screens' change callback. It is reset to zero in init() and compared at
    // the end of a test.
    int changedCalls = 0;

    // Shows `screen` in a window of its own (snack bars float over the window).
    template<class T>
    T *show(T *screen)
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window->resize(900, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return screen;
    }

    // The screen's change callback increments changedCalls.
    EditProfileScreen *editProfile(const char *profileJson)
    {
        return show(new EditProfileScreen(parseJson(profileJson), [this] { ++changedCalls; }));
    }

    // The workspace always has the same id and slug, and the org routes and the slug-field check
    // rely on both.
    EditOrgProfileScreen *editOrg(const QString &name)
    {
        Organization org;
        org.id = QStringLiteral("o1");
        org.name = name;
        org.slug = QStringLiteral("acme-labs");
        return show(new EditOrgProfileScreen(org, [this] { ++changedCalls; }));
    }

    // Gives an empty string when no snack bar is showing on the window.
    QString snackText() const
    {
        SnackBar *bar = SnackBar::current(window.get());
        return bar ? bar->text() : QString();
    }

    // Lets pending answers arrive, for checks that something did not happen.
    void settle(int ms = 150) { QTest::qWait(ms); }

private Q_SLOTS:
    // Only the API base URL is set here. The blue picture is written once for the whole run.
    void initTestCase()
    {
        QVERIFY(server.listen());
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/v1");
        AppConfig::setCurrent(c);
        QVERIFY(files.isValid());
        picturePath = files.filePath(QStringLiteral("avatar.png"));
        QFile file(picturePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(Qt::blue));
    }

    void init()
    {
        // The raw pointer is kept before ownership moves into Platform, so tests can set the
        // answer and read the counts.
        auto fake = std::make_unique<FakeFilePicker>();
        picker = fake.get();
        Platform::registerFilePicker(std::move(fake));
        // The token is saved again before every test, and the Authorization checks expect it.
        QVERIFY(runTask(AuthService(apiBaseUrl()).saveToken(QStringLiteral("tok"))).ok());
        AppSettings::instance().resetToDefaults();
        server.clearRoutes();
        server.clearRequests();
        changedCalls = 0;
    }

    void cleanup()
    {
        // The window goes first, so its screen is destroyed before the leftover dialogs are
        // deleted and the platform is reset.
        window.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        AppSettings::instance().resetToDefaults();
        Platform::reset();
    }

    // --- DesktopProfileView ---

    void profileViewShowsRecord_data()
    {
        // Each row gives a profile as JSON and the texts the view should show: the heading, the
        // avatar's initial, the e-mail under the heading and the name, e-mail and joined-date
        // rows.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("nameRow");
        QTest::addColumn<QString>("emailRow");
        QTest::addColumn<QString>("joinedRow");
        // The initial is upper case even when the name is not, and the joined row keeps only the
        // date part before the T.
        QTest::newRow("full record") << R"({"name":"ada lovelace","email":"ada@example.com","created_at":"2024-03-05T10:20:30Z"})"
                                     << "ada lovelace" << "A" << "ada lovelace" << "ada@example.com" << "2024-03-05";
        // Without a name, the heading falls back to "Anonymous User", the name row shows "-", and
        // the initial comes from the e-mail.
        QTest::newRow("no name: e-mail initial") << R"({"email":"bob@example.com","created_at":"2023-12-01T00:00:00"})"
                                                 << "Anonymous User" << "B" << "-" << "bob@example.com" << "2023-12-01";
        // A name of blanks counts as no name, and a date without a time part is shown as it is.
        QTest::newRow("blank name, date without T") << R"({"name":"   ","email":"carol@example.com","created_at":"2024-01-01"})"
                                                    << "Anonymous User" << "C" << "-" << "carol@example.com" << "2024-01-01";
        // Blanks around a name are kept in the texts, but the initial skips them. A missing
        // creation date shows "-".
        QTest::newRow("name with blanks around") << R"({"name":"  zoe","email":"z@example.com"})"
                                                 << "  zoe" << "Z" << "  zoe" << "z@example.com" << "-";
        // Null members behave like missing ones. With neither name nor e-mail, the initial is "?"
        // and the e-mail texts are empty.
        QTest::newRow("null members") << R"({"name":null,"email":null,"created_at":null,"avatar_url":null})"
                                      << "Anonymous User" << "?" << "-" << "" << "-";
        // A JSON null instead of an object yields the same fallbacks as a profile with every
        // member null.
        QTest::newRow("no profile") << "null" << "Anonymous User" << "?" << "-" << "" << "-";
    }
    void profileViewShowsRecord()
    {
        QFETCH(QString, json);
        QFETCH(QString, displayName);
        QFETCH(QString, initial);
        QFETCH(QString, nameRow);
        QFETCH(QString, emailRow);
        QFETCH(QString, joinedRow);
        // Both callbacks are empty here. profileViewEditAndLogOut passes real ones.
        auto *view = show(new DesktopProfileView(parseJson(json.toUtf8()), {}, {}));
        QVERIFY(findByText<QLabel>(view, QStringLiteral("Profile")));
        QVERIFY(findByText<QLabel>(view, QStringLiteral("Account Details")));
        QVERIFY(view->avatar()->isVisible());
        QCOMPARE(view->avatar()->initial(), initial);
        QCOMPARE(view->displayNameLabel()->text(), displayName);
        QCOMPARE(view->emailLabel()->text(), emailRow);
        QCOMPARE(view->nameValue()->text(), nameRow);
        QCOMPARE(view->emailValue()->text(), emailRow);
        QCOMPARE(view->joinedValue()->text(), joinedRow);
    }

    void profileViewFollowsShowAvatars()
    {
        auto *view = show(new DesktopProfileView(parseJson(R"({"name":"Ada"})"), {}, {}));
        QVERIFY(view->avatar()->isVisible());
        // The show-avatars setting takes effect on a view that is already showing, and hiding the
        // avatar leaves the heading visible.
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(false)).ok());
        QVERIFY(!view->avatar()->isVisible());
        QVERIFY(view->displayNameLabel()->isVisible());
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(true)).ok());
        QVERIFY(view->avatar()->isVisible());

        // A reloaded record replaces what is shown.
        view->setProfile(parseJson(R"({"name":"Grace","email":"g@example.com"})"));
        QCOMPARE(view->displayNameLabel()->text(), QStringLiteral("Grace"));
        QCOMPARE(view->avatar()->initial(), QStringLiteral("G"));
    }

    void profileViewEditAndLogOut()
    {
        int edits = 0;
        int signOuts = 0;
        // The second callback is the sign-out and the third the edit. The edit runs at once on
        // click, while the sign-out waits for a confirmation.
        auto *view = show(new DesktopProfileView(parseJson(R"({"name":"Ada"})"), [&] { ++signOuts; }, [&] { ++edits; }));
        QVERIFY(view->editButton()->isPrimary());
        QVERIFY(view->logoutButton()->isDestructive());
        QTest::mouseClick(findByText<QPushButton>(view, QStringLiteral("Edit Profile")), Qt::LeftButton);
        QCOMPARE(edits, 1);
        QCOMPARE(signOuts, 0);

        // Clicks log out and polls for the visible confirmation dialog. The wait's result is
        // discarded, so a dialog that never shows yields null, which the caller's QVERIFY catches.
        auto openConfirm = [&]() -> QDialog * {
            QTest::mouseClick(view->logoutButton(), Qt::LeftButton);
            QDialog *dialog = nullptr;
            (void)QTest::qWaitFor([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("AdaptiveConfirmDialog") && w->isVisible())
                        dialog = qobject_cast<QDialog *>(w);
                return dialog != nullptr;
            });
            return dialog;
        };

        QDialog *dialog = openConfirm();
        QVERIFY(dialog);
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("Are you sure you want to log out?")));
        // The short settle before the count check gives a wrongly triggered sign-out time to
        // arrive.
        QTest::mouseClick(findByText<QPushButton>(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        settle();
        QCOMPARE(signOuts, 0);

        dialog = openConfirm();
        QVERIFY(dialog);
        QTest::mouseClick(findByText<QPushButton>(dialog, QStringLiteral("Log out")), Qt::LeftButton);
        QTRY_COMPARE(signOuts, 1);
        QCOMPARE(edits, 1);
    }

    // --- EditProfileScreen: name ---

    void saveName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        // Each row gives the typed name, the server's status, the name expected in the request
        // body, the snack-bar text and the expected number of change callbacks.
        QTest::addColumn<QString>("sentName");   // empty: nothing is sent
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("changed");
        // Blanks around the name are trimmed from the request, and the same name as before is
        // still sent.
        QTest::newRow("trimmed") << "  Ada King  " << 200 << "Ada King" << "Profile updated" << 1;
        QTest::newRow("unchanged name still sent") << "Ada" << 200 << "Ada" << "Profile updated" << 1;
        // A refused save reports the failure in the snack bar and does not call the change
        // callback.
        QTest::newRow("refused") << "Ada King" << 400 << "Ada King" << "Error: Exception: Failed to update profile" << 0;
        // Blank or empty input sends nothing at all: no request, no snack bar and no callback.
        QTest::newRow("blank sends nothing") << "   " << 200 << "" << "" << 0;
        QTest::newRow("empty sends nothing") << "" << 200 << "" << "" << 0;
    }
    void saveName()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, sentName);
        QFETCH(QString, message);
        QFETCH(int, changed);
        // A 200 answer carries a data body, and any other status an error body.
        server.on("PATCH", "/api/v1/auth/me/",
                  Response::json(status, status == 200 ? R"({"data":{"name":"x"}})" : R"({"error":"bad name"})"));
        auto *screen = editProfile(R"({"name":"Ada","email":"ada@example.com"})");
        // The fields start from the profile, and the e-mail field cannot be edited.
        QCOMPARE(screen->nameField()->text(), QStringLiteral("Ada"));
        QCOMPARE(screen->emailField()->text(), QStringLiteral("ada@example.com"));
        QVERIFY(!screen->emailField()->isEnabled());

        screen->nameField()->setText(typed);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        // When nothing should be sent, settle() gives a stray request time to reach the server
        // before the request count is checked.
        if (sentName.isEmpty()) {
            settle();
            QCOMPARE(server.requests().size(), 0);
            QVERIFY(!SnackBar::current(window.get()));
        } else {
            // A sent save makes exactly one request, with the saved token as a Bearer header and a
            // JSON body holding only the trimmed name.
            QTRY_COMPARE(snackText(), message);
            QCOMPARE(server.requests().size(), 1);
            const RecordedRequest r = server.lastRequest();
            QCOMPARE(r.method, QByteArray("PATCH"));
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
            QCOMPARE(r.body, dumpJson(Json{{"name", toStd(sentName)}}));
        }
        // After either branch the screen is no longer saving, and the button and field are enabled
        // again.
        QCOMPARE(changedCalls, changed);
        QVERIFY(!screen->isSaving());
        QVERIFY(screen->saveButton()->isEnabled());
        QVERIFY(screen->nameField()->isEnabled());
        QCOMPARE(screen->nameField()->text(), typed);   // a failure leaves the typed name for another try
    }

    void savingIsBusyAndInitialFollowsRebuilds()
    {
        // The 400 ms delay keeps the save in flight long enough for the busy state to be checked.
        server.on("PATCH", "/api/v1/auth/me/", Response::json(200, R"({"data":{}})").withDelay(400));
        auto *screen = editProfile(R"({"name":"ada","email":"ada@example.com"})");
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("A"));
        screen->nameField()->clear();
        QTest::keyClicks(screen->nameField(), QStringLiteral("zed"));
        // Typing alone does not change the initial. It changes when the save starts and the avatar
        // is redrawn, "zed" giving Z.
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("A"));   // no redraw per keystroke

        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        // During the save, the save button loads and is disabled and the name field is disabled
        // too.
        QVERIFY(screen->isSaving());
        QVERIFY(screen->saveButton()->isLoading());
        QVERIFY(!screen->saveButton()->isEnabled());
        QVERIFY(!screen->nameField()->isEnabled());
        QVERIFY(screen->uploadButton()->isEnabled());   // saving leaves the avatar alone
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("Z"));
        QTRY_COMPARE(snackText(), QStringLiteral("Profile updated"));
        QVERIFY(!screen->saveButton()->isLoading());

        // A cleared name falls back to the e-mail's initial at the next redraw.
        screen->nameField()->clear();
        // With the name field cleared, the redraw takes its initial from the reloaded e-mail, M.
        // The e-mail field takes the new address, while the name field keeps its own, here empty.
        screen->setProfile(parseJson(R"({"name":"ada","email":"mail@example.com"})"));
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("M"));
        QCOMPARE(screen->emailField()->text(), QStringLiteral("mail@example.com"));
        QCOMPARE(screen->nameField()->text(), QString());   // a reloaded record does not overwrite the field
    }

    // --- EditProfileScreen: avatar ---

    void uploadAvatar()
    {
        // The upload answer is delayed by 300 ms so the busy state can be checked. It returns a
        // relative path, which is served as a red PNG.
        server.on("POST", "/api/v1/auth/me/avatar/",
                  Response::json(200, R"({"data":{"name":"Ada","avatar_url":"/files/new/"}})").withDelay(300));
        server.on("GET", "/files/new/", pngResponse());
        picker->answer = picturePath;
        auto *screen = editProfile(R"({"name":"Ada"})");
        // Without an avatar address there is no remove button and no picture.
        QVERIFY(!screen->removeButton()->isVisible());
        QVERIFY(!screen->avatar()->hasImage());

        QTest::mouseClick(screen->uploadButton(), Qt::LeftButton);
        // The wait is needed because the upload starts after the picker's answer. Meanwhile the
        // avatar is busy, the upload is disabled, and the name and save stay usable.
        QTRY_VERIFY(screen->isUploading());
        QVERIFY(screen->avatar()->isBusy());
        QVERIFY(!screen->uploadButton()->isEnabled());
        QVERIFY(screen->nameField()->isEnabled());   // uploading leaves the name alone
        QVERIFY(screen->saveButton()->isEnabled());

        // A finished upload calls the change callback once. The picker was asked once and offered
        // PNG among its filters.
        QTRY_COMPARE(changedCalls, 1);
        QTRY_VERIFY(!screen->isUploading());
        QVERIFY(!screen->avatar()->isBusy());
        QCOMPARE(picker->calls, 1);
        QVERIFY(picker->filters.join(' ').contains(QStringLiteral("*.png")));
        // Exactly one upload was made. Its multipart "avatar" part carries the file name and the
        // file's own bytes, the blue picture.
        const QList<RecordedRequest> uploads = server.requests("POST", "/api/v1/auth/me/avatar/");
        QCOMPARE(uploads.size(), 1);
        const MultipartPart *part = uploads.first().part("avatar");
        QVERIFY(part);
        QCOMPARE(part->fileName, QByteArray("avatar.png"));
        QCOMPARE(part->data, png(Qt::blue));

        // The screen keeps the address from the answer, and the remove button appears.
        QCOMPARE(screen->avatarUrl(), std::optional<QString>(QStringLiteral("/files/new/")));
        QVERIFY(screen->removeButton()->isVisible());
        // A path is loaded from the API's origin, not from below "/api/v1".
        QTRY_VERIFY(screen->avatar()->hasImage());
        // The picture is fetched once, with no Authorization header.
        QCOMPARE(server.count("GET", "/files/new/"), 1);
        QVERIFY(!server.requests("GET", "/files/new/").first().hasHeader("Authorization"));
    }

    void uploadNotDone_data()
    {
        QTest::addColumn<QString>("answer");    // "CANCEL": the picker gives nothing; "PICTURE": the test picture
        QTest::addColumn<QString>("message");   // the start of the snack bar; empty: nothing is sent
        QTest::newRow("picker cancelled") << "CANCEL" << "";
        QTest::newRow("no path") << "" << "";
        QTest::newRow("refused") << "PICTURE" << "Upload failed: Exception: Failed to upload avatar";
        QTest::newRow("unreadable file") << "/nonexistent/a.png"
                                         << "Upload failed: Exception: Cannot read file /nonexistent/a.png";
    }
    void uploadNotDone()
    {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        // Maps the row's answer column to the picker: nullopt for a cancel, the test picture, or
        // any other text used as the path itself, including an empty one.
        if (answer == QLatin1String("CANCEL"))
            picker->answer = std::nullopt;
        else
            picker->answer = answer == QLatin1String("PICTURE") ? picturePath : answer;
        // Only the row that picks the test picture reaches the server, and it gets a 413 answer.
        server.on("POST", "/api/v1/auth/me/avatar/", Response::json(413, R"({"error":"too large"})"));
        auto *screen = editProfile(R"({"name":"Ada","avatar_url":null})");
        QTest::mouseClick(screen->uploadButton(), Qt::LeftButton);
        // An empty message means no snack bar may appear, so the test settles before checking.
        // Otherwise only the start of the text is compared.
        if (message.isEmpty()) {
            settle();
            QVERIFY(!SnackBar::current(window.get()));
        } else {
            QTRY_VERIFY(SnackBar::current(window.get()));
            QVERIFY2(snackText().startsWith(message), qPrintable(snackText()));
        }
        // In every row the picker is asked once, and no change callback runs. The screen ends
        // idle, still without an address or a remove button.
        QCOMPARE(picker->calls, 1);
        QCOMPARE(server.count("POST", "/api/v1/auth/me/avatar/"), answer == QLatin1String("PICTURE") ? 1 : 0);
        QCOMPARE(changedCalls, 0);
        QVERIFY(!screen->isUploading());
        QVERIFY(screen->uploadButton()->isEnabled());
        QVERIFY(!screen->removeButton()->isVisible());
        QCOMPARE(screen->avatarUrl(), std::nullopt);
    }

    void removeAvatar_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("removed") << 204 << "";
        QTest::newRow("refused") << 500 << "Error: Exception: Failed to remove avatar";
    }
    void removeAvatar()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        // The old picture is served as a PNG. The removal answers 204 or an error, delayed 200 ms
        // so the busy state can be checked.
        server.on("GET", "/files/old/", pngResponse());
        server.on("DELETE", "/api/v1/auth/me/avatar/",
                  (status == 204 ? Response::empty(204) : Response::json(status, R"({"error":"x"})")).withDelay(200));
        // The avatar address here is an absolute URL on the loopback server, and the picture must
        // load before removal.
        const Json profile = {{"name", "Ada"}, {"avatar_url", toStd(server.baseUrl() + QStringLiteral("/files/old/"))}};
        auto *screen = show(new EditProfileScreen(profile, [this] { ++changedCalls; }));
        QVERIFY(screen->removeButton()->isVisible());
        QTRY_VERIFY(screen->avatar()->hasImage());

        // While the removal runs, the avatar is busy and both avatar buttons are disabled.
        QTest::mouseClick(screen->removeButton(), Qt::LeftButton);   // no question asked
        QVERIFY(screen->avatar()->isBusy());
        QVERIFY(!screen->removeButton()->isEnabled());
        QVERIFY(!screen->uploadButton()->isEnabled());
        QTRY_VERIFY(!screen->isUploading());
        // Exactly one DELETE is sent, carrying the saved token.
        QCOMPARE(server.count("DELETE", "/api/v1/auth/me/avatar/"), 1);
        QCOMPARE(server.requests("DELETE", "/api/v1/auth/me/avatar/").first().header("Authorization"),
                 QByteArray("Bearer tok"));
        // A removal that succeeds drops the picture and the remove button, shows the name's
        // initial, calls the callback once and shows no snack bar.
        if (message.isEmpty()) {
            QCOMPARE(changedCalls, 1);
            QVERIFY(!screen->removeButton()->isVisible());
            QVERIFY(!screen->avatar()->hasImage());
            QCOMPARE(screen->avatar()->initial(), QStringLiteral("A"));
            QVERIFY(!SnackBar::current(window.get()));
        } else {
            // A refused removal reports in the snack bar, keeps the picture and leaves the remove
            // button usable.
            QCOMPARE(snackText(), message);
            QCOMPARE(changedCalls, 0);
            QVERIFY(screen->removeButton()->isVisible());
            QVERIFY(screen->removeButton()->isEnabled());
            QVERIFY(screen->avatar()->hasImage());
        }
    }

    void unloadablePictureShowsInitial_data()
    {
        // Four avatar addresses that cannot give a picture: one the server does not know, a text
        // answer, a host nobody listens on, and a non-web scheme.
        QTest::addColumn<QString>("address");
        QTest::newRow("not found") << "/files/missing/";
        QTest::newRow("not an image") << "/files/text/";
        QTest::newRow("unreachable host") << "http://127.0.0.1:1/files/x/";
        QTest::newRow("not a web address") << "file:///etc/hostname";
    }
    void unloadablePictureShowsInitial()
    {
        QFETCH(QString, address);
        // This route is used only by the row whose answer is not an image.
        server.on("GET", "/files/text/", Response::text(200, "hello"));
        const Json profile = {{"name", "ada"}, {"avatar_url", toStd(address)}};
        auto *screen = show(new EditProfileScreen(profile, {}));
        // After loading has stopped, a short settle catches a late picture. The screen falls back
        // to the initial without any snack bar.
        QTRY_VERIFY(!screen->avatar()->isLoadingImage());
        settle(50);
        QVERIFY(!screen->avatar()->hasImage());
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("A"));
        // The remove button stays because the profile still has an avatar address, even though it
        // gave no picture.
        QVERIFY(screen->removeButton()->isVisible());   // the address is still known
        QVERIFY(!SnackBar::current(window.get()));
    }

    void withoutAvatarsNoAvatarBlock()
    {
        // Avatars are off before the screen is built. The block stays hidden, and the picture is
        // never requested.
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(false)).ok());
        server.on("GET", "/files/old/", pngResponse());
        auto *screen = editProfile(R"({"name":"Ada","avatar_url":"/files/old/"})");
        QVERIFY(!screen->avatarBlock()->isVisible());
        QVERIFY(!findByText<QPushButton>(screen, QStringLiteral("Upload"))->isVisible());
        QVERIFY(screen->nameField()->isVisible());
        settle();
        QCOMPARE(server.count("GET", "/files/old/"), 0);   // nothing loaded for a hidden picture

        // Turning avatars on shows the block and loads the picture at that point.
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(true)).ok());
        QVERIFY(screen->avatarBlock()->isVisible());
        QTRY_VERIFY(screen->avatar()->hasImage());
    }

    void closingMidRequestDropsResult()
    {
        // Both answers are delayed 200 ms, so the window can be destroyed while each request is in
        // flight.
        server.on("PATCH", "/api/v1/auth/me/", Response::json(200, R"({"data":{}})").withDelay(200));
        server.on("POST", "/api/v1/organizations/o1/avatar/", Response::json(200, R"({"data":{"id":"o1"}})").withDelay(200));
        auto *screen = editProfile(R"({"name":"Ada"})");
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QVERIFY(screen->isSaving());
        // The screen is destroyed before the answer comes. The test waits for the server to
        // receive the request, then settles past the delay, and the callback must not have run.
        window.reset();
        QVERIFY(server.waitForRequests(1));
        settle(400);
        QCOMPARE(changedCalls, 0);

        picker->answer = picturePath;
        auto *org = editOrg(QStringLiteral("Acme"));
        QTest::mouseClick(org->uploadButton(), Qt::LeftButton);
        QTRY_VERIFY(org->isUploading());
        window.reset();
        // The recorded requests are not cleared between the two halves, so the count of 2 includes
        // the earlier profile save.
        QVERIFY(server.waitForRequests(2));
        settle(400);
        QCOMPARE(changedCalls, 0);
    }

    // --- EditOrgProfileScreen ---

    void orgSave_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        // Same columns as saveName_data, for the workspace name.
        QTest::addColumn<QString>("sentName");   // empty: nothing is sent
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("changed");
        QTest::newRow("trimmed") << "  Acme Labs " << 200 << "Acme Labs" << "Workspace updated" << 1;
        QTest::newRow("unchanged name still sent") << "acme" << 200 << "acme" << "Workspace updated" << 1;
        // A refused save puts the server's error body into the snack-bar text.
        QTest::newRow("refused") << "Acme Labs" << 403 << "Acme Labs"
                                 << R"(Error: Exception: Failed to update organization: {"error":"Only owners may rename"})" << 0;
        // Only 200 counts as success: a 201 answer is reported as a failure with its body and
        // calls no callback.
        QTest::newRow("answered 201") << "Acme Labs" << 201 << "Acme Labs"
                                      << R"(Error: Exception: Failed to update organization: {"data":{"id":"o1","name":"Acme Labs"}})" << 0;
        QTest::newRow("blank sends nothing") << "  " << 200 << "" << "" << 0;
        QTest::newRow("empty sends nothing") << "" << 200 << "" << "" << 0;
    }
    void orgSave()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, sentName);
        QFETCH(QString, message);
        QFETCH(int, changed);
        // The 403 answer carries an error body, and every other status the workspace's data.
        server.on("PATCH", "/api/v1/organizations/o1/",
                  Response::json(status, status == 403 ? R"({"error":"Only owners may rename"})"
                                                       : R"({"data":{"id":"o1","name":"Acme Labs"}})"));
        // The name field starts from the workspace, and the slug is shown but cannot be edited.
        auto *screen = editOrg(QStringLiteral("acme"));
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Edit Workspace")));
        QCOMPARE(screen->nameField()->text(), QStringLiteral("acme"));
        QCOMPARE(screen->slugField()->text(), QStringLiteral("acme-labs"));
        QVERIFY(!screen->slugField()->isEnabled());

        screen->nameField()->setText(typed);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);   // no question asked
        if (sentName.isEmpty()) {
            settle();
            QCOMPARE(server.requests().size(), 0);
            QVERIFY(!SnackBar::current(window.get()));
        } else {
            QTRY_COMPARE(snackText(), message);
            QCOMPARE(server.requests().size(), 1);
            const RecordedRequest r = server.lastRequest();
            QCOMPARE(r.method, QByteArray("PATCH"));
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
            // The save sends the saved token but no organization header, with the trimmed name as
            // the only body member.
            QVERIFY(!r.hasHeader("X-Organization-ID"));
            QCOMPARE(r.body, dumpJson(Json{{"name", toStd(sentName)}}));
        }
        // As with the profile, the typed text stays in the field after the save, whatever the
        // outcome.
        QCOMPARE(changedCalls, changed);
        QVERIFY(!screen->isSaving());
        QVERIFY(screen->saveButton()->isEnabled());
        QCOMPARE(screen->nameField()->text(), typed);
    }

    void orgUpload_data()
    {
        // Each row says whether the picker gives the test picture, how the server answers the
        // upload, and the expected snack bar and callback count.
        QTest::addColumn<bool>("picked");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("changed");
        QTest::newRow("uploaded") << true << 200 << "Avatar updated" << 1;
        // A refused upload puts the server's plain-text body at the end of the message.
        QTest::newRow("refused") << true << 413 << "Upload failed: Exception: Failed to upload org avatar: too large" << 0;
        QTest::newRow("picker cancelled") << false << 200 << "" << 0;
    }
    void orgUpload()
    {
        QFETCH(bool, picked);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, changed);
        // A cancelled picker answers nullopt, so nothing is uploaded.
        picker->answer = picked ? std::optional<QString>(picturePath) : std::nullopt;
        // The 200 answer is JSON and the 413 answer plain text. Both are delayed 200 ms so the
        // busy state can be checked.
        server.on("POST", "/api/v1/organizations/o1/avatar/",
                  (status == 200 ? Response::json(200, R"({"data":{"id":"o1","name":"Acme"}})")
                                 : Response::text(status, "too large"))
                      .withDelay(200));
        auto *screen = editOrg(QStringLiteral("Acme"));
        QTest::mouseClick(screen->uploadButton(), Qt::LeftButton);
        // This is checked right after the click with no wait, so the picker has been asked by the
        // time the click returns.
        QCOMPARE(picker->calls, 1);
        QVERIFY(picker->filters.join(' ').contains(QStringLiteral("*.png")));
        // A cancel ends the test here: nothing was sent, no snack bar shows and no callback ran.
        if (!picked) {
            settle();
            QCOMPARE(server.requests().size(), 0);
            QVERIFY(!SnackBar::current(window.get()));
            QCOMPARE(changedCalls, 0);
            return;
        }
        // During the upload the avatar is busy and the upload is disabled, while the name and save
        // stay usable.
        QTRY_VERIFY(screen->isUploading());
        QVERIFY(screen->avatar()->isBusy());
        QVERIFY(!screen->uploadButton()->isEnabled());
        QVERIFY(screen->nameField()->isEnabled());   // uploading leaves the name alone
        QVERIFY(screen->saveButton()->isEnabled());
        QTRY_COMPARE(snackText(), message);
        QCOMPARE(changedCalls, changed);
        QVERIFY(!screen->isUploading());
        QVERIFY(!screen->avatar()->isBusy());
        QVERIFY(screen->uploadButton()->isEnabled());
        // The upload carries the saved token and no organization header, and its "avatar" part
        // holds the picked file's name and bytes.
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(!r.hasHeader("X-Organization-ID"));
        QVERIFY(r.part("avatar"));
        QCOMPARE(r.part("avatar")->fileName, QByteArray("avatar.png"));
        QCOMPARE(r.part("avatar")->data, png(Qt::blue));
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("A"));   // the page keeps showing the initial
        QVERIFY(!screen->avatar()->hasImage());
    }

    void orgInitialFollowsRedraws_data()
    {
        // The initial is the first non-blank character in upper case, or "?" when the name is
        // empty or blank.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("lower case") << "acme" << "A";
        QTest::newRow("blanks first") << "  zeta" << "Z";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("blank") << "   " << "?";
    }
    void orgInitialFollowsRedraws()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        // The save is delayed 300 ms so the busy state can be checked.
        server.on("PATCH", "/api/v1/organizations/o1/", Response::json(200, R"({"data":{"id":"o1"}})").withDelay(300));
        auto *screen = editOrg(name);
        QCOMPARE(screen->avatar()->initial(), initial);

        // Typing "beta" does not change the initial. It becomes B when the save starts, while the
        // upload stays enabled.
        screen->nameField()->clear();
        QTest::keyClicks(screen->nameField(), QStringLiteral("beta"));
        QCOMPARE(screen->avatar()->initial(), initial);   // not on every keystroke
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QVERIFY(screen->saveButton()->isLoading());
        QVERIFY(!screen->nameField()->isEnabled());
        QVERIFY(screen->uploadButton()->isEnabled());   // saving leaves the upload alone
        QCOMPARE(screen->avatar()->initial(), QStringLiteral("B"));
        // Once the save answers, the snack bar confirms it and the name field is enabled again.
        QTRY_COMPARE(snackText(), QStringLiteral("Workspace updated"));
        QVERIFY(screen->nameField()->isEnabled());
    }
};

VELMORA_TEST_MAIN(TestProfile)
#include "tst_profile.moc"
