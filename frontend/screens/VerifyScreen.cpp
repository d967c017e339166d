/*
 * Second sign-in step: it shows the address the code was sent to and takes a code of kCodeLength
 * characters in a large, spaced, centred field. A transparent app bar with only a back control
 * floats over the page; resizeEvent keeps it at the top at full width. Pressing Enter in the field
 * or clicking the button starts _handleVerify. That task checks the length, verifies the code with
 * the auth service and, on success, replaces the whole navigator stack with the shell. setBusy
 * blocks repeated submissions while the request is pending, and applyTheme re-renders the icon and
 * headline font on palette changes.
 */
#include "screens/VerifyScreen.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "screens/DesktopShell.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/AdaptiveAuthLayout.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/GradientBackground.h"
#include "widgets/Icons.h"
#include "widgets/SnackBar.h"

namespace {
QLabel *centred(const QString &text, const char *textStyle)
{
    auto *label = new QLabel(text);
    // Plain text format keeps text such as a typed e-mail address from ever being read as rich
    // text markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The textStyle property is a string that the application's stylesheet and theme code can
    // select on.
    label->setProperty("textStyle", QString::fromLatin1(textStyle));
    return label;
}
} // namespace

VerifyScreen::VerifyScreen(QString email, QWidget *parent)
    : QWidget(parent), m_email(std::move(email)), m_authService(apiBaseUrl())
{
    setObjectName(QStringLiteral("VerifyScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_icon = new QLabel;
    m_icon->setFixedSize(56, 56);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    m_headline = centred(QStringLiteral("Check your email"), "headlineMedium");
    column->addWidget(m_headline);
    column->addSpacing(8);
    column->addWidget(centred(QStringLiteral("We sent a 6-digit code to"), "bodyMedium"));
    column->addSpacing(2);
    auto *address = centred(m_email, "bodyLarge");
    address->setObjectName(QStringLiteral("VerifyEmail"));
    QFont bold = address->font();
    bold.setWeight(QFont::Bold);
    address->setFont(bold);
    // The bold weight is set on the font and also in a rule scoped to this label's object name, so
    // the weight is kept even when stylesheet rules decide the label's font.
    address->setStyleSheet(QStringLiteral("QLabel#VerifyEmail { font-weight: 700; }"));
    column->addWidget(address);
    column->addSpacing(32);

    auto *fieldLabel = new QLabel(QStringLiteral("Verification code"));
    fieldLabel->setProperty("fieldLabel", true);
    column->addWidget(fieldLabel);
    column->addSpacing(8);

    AdaptiveTextField::Options options;
    options.placeholder = QStringLiteral("000000");
    options.keyboardType = AdaptiveTextField::KeyboardType::number;
    options.textAlign = Qt::AlignCenter;
    // The field accepts at most kCodeLength characters; together with the length check in
    // _handleVerify, only a code of exactly that length is sent.
    options.maxLength = kCodeLength;
    TextStyle codeStyle;
    codeStyle.pixelSize = 24;
    codeStyle.weight = 600;
    // Wide letter spacing separates the digits of the code visually in the centred field.
    codeStyle.letterSpacing = 8;
    codeStyle.hasLetterSpacing = true;
    options.style = codeStyle;
    options.autofocus = true;
    options.onSubmitted = [this](const QString &) { detach(_handleVerify(), QStringLiteral("Verify error: ")); };
    m_otpController = new AdaptiveTextField(options);
    m_otpController->setAccessibleName(QStringLiteral("Verification code"));
    m_otpController->setMinimumHeight(52);
    fieldLabel->setBuddy(m_otpController);
    column->addWidget(m_otpController);
    column->addSpacing(24);

    m_button = new AdaptiveButton(QStringLiteral("Verify OTP"), [this] { detach(_handleVerify(), QStringLiteral("Verify error: ")); });
    column->addWidget(m_button);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new GradientBackground(new AdaptiveAuthLayout(content)));

    // Only a back chevron, drawn over the page.
    m_appBar = buildAdaptiveAppBar(this, QString());
    // The bar is reparented to the page itself rather than added to the layout, so it is drawn on
    // top of the content instead of taking room in the column.
    m_appBar->setParent(this);
    m_appBar->setTransparent(true);
    m_appBar->show();
    m_appBar->raise();
    setFocusProxy(m_otpController);
    applyTheme();
}

void VerifyScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_appBar->setGeometry(0, 0, width(), AdaptiveAppBar::kHeight);
    // The bar is raised again after every resize so that it stays above the layout's content.
    m_appBar->raise();
}

void VerifyScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    m_icon->setPixmap(icons::pixmap(QStringLiteral("mark_email_read"), t.primary, 56, devicePixelRatioF()));
    m_headline->setFont(t.headlineMedium.font(m_headline->font()));
}

void VerifyScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void VerifyScreen::setBusy(bool busy)
{
    m_isLoading = busy;
    m_otpController->setEnabled(!busy);
    m_button->setLoading(busy);
}

QCoro::Task<void> VerifyScreen::_handleVerify()
{
    QPointer<VerifyScreen> guard(this);
    if (m_isLoading)
        co_return;
    const QString otp = m_otpController->text().trimmed();
    // Only the length is checked: the backend decides what a code may contain.
    if (otp.size() != kCodeLength) {
        // Length is counted after trimming: "123456 " passes as six characters, while "12345" is
        // rejected here and sends no request.
        showSnackBar(this, QStringLiteral("Please enter a valid 6-digit OTP"));
        co_return;
    }
    setBusy(true);
    // Both the e-mail and the service are copied into the coroutine frame before the await, so the
    // request does not read members of a page that might be destroyed meanwhile.
    const AuthService auth = m_authService;
    const QString email = m_email;
    std::optional<QString> failure;
    try {
        co_await auth.verifyOtp(email, otp);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // A page destroyed during verification ends the task here, without touching the dead widget.
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, *failure);
    } else if (Navigator *nav = Navigator::of(this)) {
        // Nothing of the sign-in stays behind the shell.
        nav->replaceAll(new DesktopShell());
    }
    setBusy(false);
}
