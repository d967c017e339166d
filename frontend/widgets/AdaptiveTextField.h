#pragma once

#include <QLineEdit>
#include <functional>
#include <optional>

#include "config/AppTheme.h"

// The native-style single-line field: filled with the highest surface container colour, a one-pixel
// outline border, placeholder and prefix icon in the body-small colour. The field is its own text
// controller: the screen that creates it owns it and reads or sets its text.
class AdaptiveTextField : public QLineEdit
{
    Q_OBJECT
public:
    enum class KeyboardType { text, emailAddress, number };
    static constexpr int kPrefixIconSize = 18;
    static constexpr int kPrefixGap = 8;

    struct Options
    {
        QString placeholder;
        KeyboardType keyboardType = KeyboardType::text;
        bool enabled = true;
        Qt::Alignment textAlign = Qt::AlignLeft;
        std::optional<int> maxLength;
        std::optional<TextStyle> style;          // none: the theme's on-surface text
        QString prefixIcon;                       // a Material icon name; empty: none
        std::function<void(QString)> onSubmitted; // Return, with the field's text
        bool autofocus = false;
    };

    explicit AdaptiveTextField(QWidget *parent = nullptr);
    explicit AdaptiveTextField(Options options, QWidget *parent = nullptr);

    const Options &options() const { return m_options; }
    KeyboardType keyboardType() const { return m_options.keyboardType; }
    void setOnSubmitted(std::function<void(QString)> onSubmitted) { m_options.onSubmitted = std::move(onSubmitted); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    void applyPlaceholderColor();

    Options m_options;
    QPixmap m_prefixIcon;   // drawn, not an action: a decoration is no button to assistive technology
    bool m_focusedOnce = false;
    bool m_settingPalette = false;
};
