/*
 * Shows and edits the user's appearance settings. ThemeChoice is a checkable button that paints
 * its own rounded box, icon and label. AppearanceTab builds a Theme card with one ThemeChoice per
 * mode and a Display card with three switches. Every user change is written to AppSettings without
 * waiting for the write, and then runs the optional onAppearanceChanged callback. The widgets are
 * never updated directly from a click: AppSettings::changed drives refresh(), which reads every
 * value back from AppSettings.
 */
#include "screens/organizations/AppearanceTab.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "screens/organizations/SettingsCard.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/Icons.h"
#include "widgets/SettingRow.h"

namespace {
constexpr int kMaxWidth = 640;
constexpr QRgb kGrey = 0xFF9E9E9E;
} // namespace

ThemeChoice::ThemeChoice(const QString &value, const QString &iconName, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_value(value), m_iconName(iconName)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Width grows with the row, while the height stays fixed at sizeHint's 92.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ThemeChoice::sizeHint() const
{
    return {120, 92};
}

void ThemeChoice::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const qreal border = on ? 2 : 1;
    // The path is inset by half the pen width so the stroke stays inside the widget. Checked gives
    // a 2-unit pen and a 1-unit inset; unchecked gives 0.5.
    const QRectF r = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    if (on) {
        QColor tint = t.primary;
        tint.setAlphaF(0.08);
        p.fillPath(path, tint);
    }
    // An unchecked but focused choice shows the primary colour with the thin border, so focus
    // stays visible without looking chosen.
    p.setPen(QPen(on ? t.primary : (hasFocus() ? t.primary : t.outline), border));
    p.drawPath(path);
    const QColor fg = on ? t.primary : QColor(kGrey);
    const int icon = 28;
    // Centred horizontally: at a width of 120 the 28-unit icon starts at x = 46, 18 units from the
    // top.
    p.drawPixmap((width() - icon) / 2, 18, icons::pixmap(m_iconName, fg, icon, devicePixelRatioF()));
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(on ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(on ? t.primary : t.onSurface);
    // The label box starts under the icon at 18 + 28 + 8 = 54 and is 22 high, so it ends at 76,
    // inside the 92-unit height.
    p.drawText(QRect(0, 18 + icon + 8, width(), 22), Qt::AlignHCenter | Qt::AlignTop, text());
}

AppearanceTab::AppearanceTab(std::function<void()> onAppearanceChanged, QWidget *parent)
    : QWidget(parent), m_onAppearanceChanged(std::move(onAppearanceChanged))
{
    setObjectName(QStringLiteral("AppearanceTab"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(20);

    QVBoxLayout *themeBody = nullptr;
    column->addWidget(settings_card::card(QStringLiteral("Theme"), QStringLiteral("Choose how the app looks."), &themeBody));
    auto *choices = new QHBoxLayout;
    choices->setSpacing(12);
    // The value strings are what setThemeMode stores and what refresh() compares with themeMode().
    const struct { const char *value, *icon, *label; } kChoices[] = {
        {"system", "brightness_auto", "System"}, {"light", "light_mode", "Light"}, {"dark", "dark_mode", "Dark"}};
    for (const auto &c : kChoices) {
        auto *choice = new ThemeChoice(QString::fromLatin1(c.value), QString::fromLatin1(c.icon), QString::fromLatin1(c.label));
        // The value is copied into the lambda, so the click does not depend on reading the button
        // again later.
        connect(choice, &QAbstractButton::clicked, this, [this, value = choice->value()] { chooseTheme(value); });
        choices->addWidget(choice, 1);
        m_choices << choice;
    }
    themeBody->addLayout(choices);

    QVBoxLayout *display = nullptr;
    column->addWidget(settings_card::card(QStringLiteral("Display"), QString(), &display));
    AppSettings &settings = AppSettings::instance();
    // Shared by the three switches; it skips an empty callback.
    auto changed = [this] {
        if (m_onAppearanceChanged)
            m_onAppearanceChanged();
    };
    m_compact = new SettingRow(QStringLiteral("Compact Mode"), QStringLiteral("Reduce spacing and padding for denser layouts."),
                               settings.compactMode(), [changed](bool on) {
                                   // The setter's task is passed to detach with a log prefix and
                                   // is not awaited here, so changed() runs without waiting for
                                   // the write.
                                   detach(AppSettings::instance().setCompactMode(on), QStringLiteral("Settings: "));
                                   changed();
                               });
    m_avatars = new SettingRow(QStringLiteral("Show Avatars"), QStringLiteral("Display user avatars in lists and comments."),
                               settings.showAvatars(), [changed](bool on) {
                                   detach(AppSettings::instance().setShowAvatars(on), QStringLiteral("Settings: "));
                                   changed();
                               });
    m_animations = new SettingRow(QStringLiteral("Animations"), QStringLiteral("Enable transition and motion effects."),
                                  settings.animationsEnabled(), [changed](bool on) {
                                      detach(AppSettings::instance().setAnimationsEnabled(on), QStringLiteral("Settings: "));
                                      changed();
                                  });
    display->addWidget(m_compact);
    display->addWidget(m_avatars);
    display->addWidget(m_animations);
    column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(profile_layout::centredScrollColumn(content, kMaxWidth));

    // Any settings change, wherever it comes from, re-syncs all six controls.
    connect(&settings, &AppSettings::changed, this, &AppearanceTab::refresh);
    // The first sync sets the initial checked choice, since the choices are created unchecked.
    refresh();
}

void AppearanceTab::chooseTheme(const QString &value)
{
    // The checked state is not set here; it follows from the changed signal through refresh().
    detach(AppSettings::instance().setThemeMode(value), QStringLiteral("Settings: "));
    if (m_onAppearanceChanged)
        m_onAppearanceChanged();
}

void AppearanceTab::refresh()
{
    const AppSettings &settings = AppSettings::instance();
    for (ThemeChoice *choice : std::as_const(m_choices)) {
        // At most one choice is checked. If the stored mode matches none of the three values, none
        // is checked.
        choice->setChecked(choice->value() == settings.themeMode());
        // Forces a repaint, because paintEvent reads isChecked() directly.
        choice->update();
    }
    m_compact->setValue(settings.compactMode());
    m_avatars->setValue(settings.showAvatars());
    m_animations->setValue(settings.animationsEnabled());
}
