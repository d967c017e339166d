/*
 * Lays out one preference row: a title and a word-wrapped explanation stacked on the left, and a
 * ToggleSwitch on the right. The switch's toggled signal is forwarded to the caller's callback.
 * setValue changes the switch without firing that callback, so a value coming from elsewhere is
 * not reported back as a user change.
 */
#include "widgets/SettingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "widgets/ToggleSwitch.h"

SettingRow::SettingRow(const QString &title, const QString &explanation, bool value, std::function<void(bool)> onChanged,
                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("SettingTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setProperty("textStyle", QStringLiteral("titleMedium"));
    texts->addWidget(titleLabel);
    auto *explain = new QLabel(explanation);
    explain->setObjectName(QStringLiteral("SettingExplanation"));
    explain->setTextFormat(Qt::PlainText);
    explain->setWordWrap(true);
    explain->setProperty("textStyle", QStringLiteral("bodySmall"));
    texts->addWidget(explain);
    // Stretch factor 1 gives the text column all spare width, which keeps the switch pinned at the
    // right.
    row->addLayout(texts, 1);

    m_switch = new ToggleSwitch;
    m_switch->setChecked(value);
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(explanation);
    // With the switch as buddy, the title label's mnemonic moves focus to the switch.
    titleLabel->setBuddy(m_switch);
    // The callback is moved into the lambda, and an empty one is skipped, so passing none is
    // allowed.
    connect(m_switch, &QCheckBox::toggled, this, [onChanged = std::move(onChanged)](bool on) {
        if (onChanged)
            onChanged(on);
    });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

void SettingRow::setValue(bool value)
{
    // Blocking the switch's signals keeps toggled, and with it onChanged, from firing for this
    // programmatic change.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(value);
    // Asks for a repaint so the new state is drawn.
    m_switch->update();
}
