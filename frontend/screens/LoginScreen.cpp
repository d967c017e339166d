/*
 * Builds the sign-in page (themed icon, headline, e-mail field, submit button and a registration
 * link) inside the adaptive auth layout on a gradient background. Pressing Enter in the field and
 * clicking the button both start _handleLogin as a detached task. That task checks the address,
 * asks the auth service for a one-time code and, on success, pushes the verify screen above this
 * one. setBusy and m_isLoading stop a second request while one is pending. applyTheme runs once at
 * construction and again on every palette change, so the tinted icon and headline font follow the
 * current theme.
 */
#include "screens/LoginScreen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "platform/Platform.h"
#include "screens/VerifyScreen.h"
#include "widgets/AdaptiveAuthLayout.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/GradientBackground.h"
#include "widgets/Icons.h"
#include "widgets/SnackBar.h"

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent), m_authService(apiBaseUrl())
{
    setObjectName(QStringLiteral("LoginScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("LoginIcon"));
    m_icon->setFixedSize(64, 64);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    m_headline = new QLabel(QStringLiteral("Welcome to Velmora"));
    m_headline->setAlignment(Qt::AlignCenter);
    m_headline->setWordWrap(true);
    m_headline->setProperty("textStyle", QStringLiteral("headlineMedium"));
    column->addWidget(m_headline);
    column->addSpacing(8);

    auto *subtitle = new QLabel(QStringLiteral("Sign in to your workspace to continue"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setProperty("textStyle", QStringLiteral("bodyMedium"));
    column->addWidget(subtitle);
    column->addSpacing(32);

    auto *fieldLabel = new QLabel(QStringLiteral("Email address"));
    fieldLabel->setProperty("fieldLabel", true);
    column->addWidget(fieldLabel);
    column->addSpacing(8);

    AdaptiveTextField::Options options;
    options.placeholder = QStringLiteral("you@company.com");
    options.keyboardType = AdaptiveTextField::KeyboardType::emailAddress;
    // Enter and the button run the same task; while a request is pending, the m_isLoading check at
    // its start makes further presses return at once instead of sending a second request.
    options.onSubmitted = [this](const QString &) { detach(_handleLogin(), QStringLiteral("Login error: ")); };
    m_emailController = new AdaptiveTextField(options);
    m_emailController->setAccessibleName(QStringLiteral("Email address"));
    fieldLabel->setBuddy(m_emailController);
    column->addWidget(m_emailController);
    column->addSpacing(24);

    m_button = new AdaptiveButton(QStringLiteral("Continue with Email"),
                                  [this] { detach(_handleLogin(), QStringLiteral("Login error: ")); });
    column->addWidget(m_button);
    column->addSpacing(24);

    auto *registerRow = new QHBoxLayout;
    registerRow->setSpacing(2);
    registerRow->addStretch();
    auto *question = new QLabel(QStringLiteral("Don't have an account?"));
    question->setProperty("textStyle", QStringLiteral("bodyMedium"));
    registerRow->addWidget(question);
    auto *registerButton = new QPushButton(QStringLiteral("Register"));
    registerButton->setProperty("variant", QStringLiteral("text"));
    registerButton->setAccessibleName(QStringLiteral("Register"));
    registerButton->setCursor(Qt::PointingHandCursor);
    // Opens the web registration address outside the application; a failed launch is only written
    // to the debug log, and the user sees no message.
    connect(registerButton, &QPushButton::clicked, this,
            [this] { detach(_launchUrl(), QStringLiteral("Could not launch registration: ")); });
    registerRow->addWidget(registerButton);
    registerRow->addStretch();
    column->addLayout(registerRow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new GradientBackground(new AdaptiveAuthLayout(content)));
    // Focusing the page as a whole puts the cursor straight into the e-mail field.
    setFocusProxy(m_emailController);
    applyTheme();
}

void LoginScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    QColor tint = t.primary;
    // The icon backdrop is the primary colour at one-tenth opacity, written as #AARRGGBB so the
    // stylesheet keeps the transparency.
    tint.setAlphaF(0.1);
    m_icon->setPixmap(icons::pixmap(QStringLiteral("dashboard"), t.primary, 32, devicePixelRatioF()));
    // The rule is scoped by object name, so it styles only this label.
    m_icon->setStyleSheet(QStringLiteral("QLabel#LoginIcon { background-color: %1; border-radius: 16px; }")
                              .arg(tint.name(QColor::HexArgb)));
    m_headline->setFont(t.headlineMedium.font(m_headline->font()));
}

void LoginScreen::changeEvent(QEvent *event)
{
    // The pixmap is rendered in the theme's primary colour when it is created, so a palette change
    // must render it again.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void LoginScreen::setBusy(bool busy)
{
    m_isLoading = busy;
    m_emailController->setEnabled(!busy);
    m_button->setLoading(busy);
}

QCoro::Task<void> LoginScreen::_handleLogin()
{
    // The request may finish after the page has been destroyed; the guard is checked after the
    // await and before any member is touched.
    QPointer<LoginScreen> guard(this);
    if (m_isLoading)
        co_return;
    const QString email = m_emailController->text().trimmed();
    // Only a minimal shape check runs here: "user.example" is rejected with a snack bar and sends
    // nothing, while "a@b" is passed on for the backend to judge.
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        showSnackBar(this, QStringLiteral("Please enter a valid email address"));
        co_return;
    }
    setBusy(true);
    // The request runs on a local copy held in the coroutine frame, not on a member of a page that
    // may be gone when the await resumes.
    const AuthService auth = m_authService;
    std::optional<QString> failure;
    try {
        co_await auth.requestOtp(email);
    } catch (const std::exception &e) {
        // The error is only recorded here; it is shown after the guard check, once the page is
        // known to still exist.
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, *failure);
    } else if (Navigator *nav = Navigator::of(this)) {
        // The login screen stays below; going back returns to it with the address kept.
        detach(nav->push(new VerifyScreen(email)), QStringLiteral("Navigation error: "));
    }
    // Busy is cleared on failure and on success alike, so the page can be used again when the user
    // goes back from the verify screen.
    setBusy(false);
}

QCoro::Task<void> LoginScreen::_launchUrl()
{
    // A thrown exception and a false result from the opener are handled the same way: both are
    // only logged.
    const QString url = webRegistrationUrl();
    const QUrl target(url);
    bool launched = false;
    try {
        launched = co_await Platform::urlOpener()->launchUrl(target);
    } catch (const std::exception &) {
        launched = false;
    }
    if (!launched)
        debugLog(QStringLiteral("Could not launch ") + url);
}
