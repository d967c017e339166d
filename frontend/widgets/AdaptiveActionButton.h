#pragma once

#include <QPushButton>
#include <functional>

class AdaptiveProgressIndicator;

// A compact button with an icon followed by its label, in one of three kinds: destructive (error
// fill), primary (primary fill) or neutral. While loading a small spinner replaces the icon and the
// button takes no presses.
class AdaptiveActionButton : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    AdaptiveActionButton(const QString &iconName, const QString &label, std::function<void()> onPressed = {},
                         QWidget *parent = nullptr);

    void setOnPressed(std::function<void()> onPressed);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setPrimary(bool primary);
    bool isPrimary() const { return m_primary; }
    void setDestructive(bool destructive);
    bool isDestructive() const { return m_destructive; }
    QString iconName() const { return m_iconName; }
    AdaptiveProgressIndicator *spinner() const { return m_spinner; }

    // Fill and foreground (icon and label) of the current kind in the current theme.
    QColor fillColor() const;
    QColor foregroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QFont labelFont() const;

    QString m_iconName;
    std::function<void()> m_onPressed;
    bool m_loading = false;
    bool m_primary = false;
    bool m_destructive = false;
    AdaptiveProgressIndicator *m_spinner;
};
