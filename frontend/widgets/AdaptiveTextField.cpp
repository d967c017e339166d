#include "widgets/AdaptiveTextField.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPointer>
#include <QTimer>

#include "widgets/Icons.h"

AdaptiveTextField::AdaptiveTextField(QWidget *parent) : AdaptiveTextField(Options(), parent) {}

AdaptiveTextField::AdaptiveTextField(Options options, QWidget *parent)
    : QLineEdit(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("AdaptiveTextField"));
    setPlaceholderText(m_options.placeholder);
    setEnabled(m_options.enabled);
    setAlignment(m_options.textAlign);
    if (m_options.maxLength)
        setMaxLength(*m_options.maxLength);
    switch (m_options.keyboardType) {
    case KeyboardType::text: break;
    // Hints only: a one-time code may hold letters, and an address is checked by the screen.
    case KeyboardType::emailAddress: setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase); break;
    case KeyboardType::number: setInputMethodHints(Qt::ImhDigitsOnly); break;
    }
    if (!m_options.prefixIcon.isEmpty())
        setTextMargins(kPrefixIconSize + kPrefixGap, 0, 0, 0);
    setMinimumHeight(40);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (m_options.onSubmitted)
            m_options.onSubmitted(text());
    });
    applyTheme();
}

void AdaptiveTextField::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    applyPlaceholderColor();
    if (!m_options.prefixIcon.isEmpty())
        m_prefixIcon = icons::pixmap(m_options.prefixIcon, t.bodySmall.color, kPrefixIconSize, devicePixelRatioF());
    if (m_options.style) {
        const TextStyle &s = *m_options.style;
        setFont(s.font(font()));   // letter spacing, which a style sheet cannot say
        // The application's sheet sizes every field; this field's own sheet wins over it.
        QString sheet;
        if (s.pixelSize > 0)
            sheet += QStringLiteral("font-size: %1px;").arg(s.pixelSize);
        if (s.weight > 0)
            sheet += QStringLiteral("font-weight: %1;").arg(s.weight);
        const QColor color = s.color.isValid() ? s.color : t.onSurface;
        sheet += QStringLiteral("color: %1;").arg(color.name(QColor::HexRgb));
        const QString disabled =
            QStringLiteral("rgba(%1, %2, %3, 97)").arg(t.onSurface.red()).arg(t.onSurface.green()).arg(t.onSurface.blue());
        const QString full =
            QStringLiteral("AdaptiveTextField { %1 } AdaptiveTextField:disabled { color: %2; }").arg(sheet, disabled);
        if (styleSheet() != full)   // setting a sheet re-polishes, which changes the palette again
            setStyleSheet(full);
    }
}

void AdaptiveTextField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (!m_prefixIcon.isNull()) {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        QPainter p(this);
        p.drawPixmap(contents.left(), contents.top() + (contents.height() - kPrefixIconSize) / 2, m_prefixIcon);
    }
    // A centred field hides its placeholder while focused; a code field is focused from the start,
    // so the placeholder is drawn here for it.
    if (!(alignment() & Qt::AlignHCenter) || !hasFocus() || !text().isEmpty() || placeholderText().isEmpty())
        return;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(area, Qt::AlignCenter, placeholderText());
}

void AdaptiveTextField::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    if (m_options.autofocus && !m_focusedOnce) {
        m_focusedOnce = true;
        // After the page that holds the field has taken focus itself.
        QPointer<AdaptiveTextField> guard(this);
        QTimer::singleShot(0, this, [guard] {
            if (guard && guard->isEnabled())
                guard->setFocus(Qt::OtherFocusReason);
        });
    }
}

void AdaptiveTextField::applyPlaceholderColor()
{
    const QColor wanted = ThemeData::current().bodySmall.color;
    if (palette().color(QPalette::Active, QPalette::PlaceholderText) == wanted)
        return;
    QPalette pal = palette();
    pal.setColor(QPalette::Active, QPalette::PlaceholderText, wanted);
    pal.setColor(QPalette::Inactive, QPalette::PlaceholderText, wanted);
    m_settingPalette = true;
    setPalette(pal);
    m_settingPalette = false;
}

bool AdaptiveTextField::event(QEvent *event)
{
    const bool result = QLineEdit::event(event);
    // The application's style sheet derives the placeholder colour from the text colour whenever it
    // polishes the field; the theme's hint colour is laid over it afterwards.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        applyPlaceholderColor();
    return result;
}

void AdaptiveTextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange && !m_settingPalette)
        applyTheme();
    QLineEdit::changeEvent(event);
}
