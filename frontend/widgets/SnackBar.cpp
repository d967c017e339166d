/*
 * Floats a transient message above the bottom of a window and removes it after kDurationMs.
 * showSnackBar dismisses any bar that is still showing, creates a new one as a direct child of the
 * window, sizes and places it, shows it and starts its single-shot timer. The bar filters its
 * window's events so it can re-place itself after each resize or newly added child. current()
 * finds the newest bar that has not been dismissed. The kReplaced property hides dismissed bars
 * from current() while their deleteLater is still pending.
 */
#include "widgets/SnackBar.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace {
constexpr int kMargin = 16;       // from the window's sides
constexpr int kBottomMargin = 24; // floating above the bottom edge
constexpr int kMinWidth = 344;
constexpr int kMaxWidth = 640;
// Set on dismissed bars, which may still be alive until deleteLater runs.
constexpr char kReplaced[] = "snackBarReplaced";
} // namespace

SnackBar::SnackBar(QWidget *window, const QString &text, SnackTone tone) : QFrame(window), m_tone(tone)
{
    setObjectName(QStringLiteral("SnackBar"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(text);
    setAccessibleDescription(tone == SnackTone::error     ? QStringLiteral("Error")
                             : tone == SnackTone::success ? QStringLiteral("Success")
                                                          : QStringLiteral("Notification"));
    // Normal-tone bars keep the theme's styling. Error and success bars get their own fill and
    // white text through a local style sheet.
    if (tone != SnackTone::normal) {
        const QColor fill(tone == SnackTone::error ? kErrorFill : kSuccessFill);
        setStyleSheet(QStringLiteral("QFrame#SnackBar { background-color: %1; } QFrame#SnackBar QLabel { color: #FFFFFF; }")
                          .arg(fill.name()));
    }

    m_label = new QLabel(text, this);
    m_label->setTextFormat(Qt::PlainText);   // messages carry server text
    m_label->setWordWrap(true);
    QFont f = m_label->font();
    f.setPixelSize(14);
    m_label->setFont(f);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(m_label);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    // The bar watches its own window, so it can follow resizes and newly added children.
    window->installEventFilter(this);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);   // a coarse one may end it 5 % early
    m_timer.setInterval(kDurationMs);
    connect(&m_timer, &QTimer::timeout, this, &SnackBar::dismiss);
}

QString SnackBar::text() const
{
    return m_label->text();
}

SnackBar *SnackBar::current(QWidget *anyWidgetInWindow)
{
    if (!anyWidgetInWindow)
        return nullptr;
    // Only direct children are searched, because every bar is parented to the window itself. The
    // search walks backwards so the newest bar wins.
    const auto bars = anyWidgetInWindow->window()->findChildren<SnackBar *>(Qt::FindDirectChildrenOnly);
    for (auto it = bars.crbegin(); it != bars.crend(); ++it)
        if (!(*it)->property(kReplaced).toBool() && !(*it)->isHidden())
            return *it;
    return nullptr;
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    // The width is the hint clamped between 344 and 640 px, but never more than the window width
    // minus 16 px on each side. Example: a 500 px window leaves 468 px, so a 200 px hint becomes
    // 344. A 300 px window leaves 268 px, so every hint becomes 268.
    const int available = std::max(0, window->width() - 2 * kMargin);
    const int wanted = sizeHint().width();
    const int width = std::clamp(wanted, std::min(kMinWidth, available), std::min(kMaxWidth, available));
    // The label word-wraps, so the height is computed for the chosen width when the layout
    // supports it.
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    // The bar is centred horizontally, with its bottom edge 24 px above the window's bottom.
    setGeometry((window->width() - width) / 2, window->height() - height - kBottomMargin, width, height);
    // Raising puts the bar back on top of any sibling added since it was shown.
    raise();
}

void SnackBar::dismiss()
{
    m_timer.stop();
    // The bar is marked before it is hidden and deleted later, so current() skips it right away.
    setProperty(kReplaced, true);
    hide();
    deleteLater();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        // Stay above pages and overlays that are added to the window after us.
        QMetaObject::invokeMethod(this, &SnackBar::place, Qt::QueuedConnection);
    return QFrame::eventFilter(watched, event);
}

void showSnackBar(QWidget *anyWidgetInWindow, const QString &text, SnackTone tone)
{
    if (!anyWidgetInWindow)
        return;
    QWidget *window = anyWidgetInWindow->window();
    // A new message replaces the one on screen, so at most one bar shows per window.
    if (SnackBar *showing = SnackBar::current(window))
        showing->dismiss();
    auto *bar = new SnackBar(window, text, tone);
    // Polishing first applies the style sheet and font, so the sizeHint used by place() is already
    // correct.
    bar->ensurePolished();
    bar->place();
    bar->show();
    // The timer starts only once the bar is shown. Its timeout calls dismiss.
    bar->m_timer.start();
}
