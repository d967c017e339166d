#pragma once

#include <QPushButton>
#include <functional>

class AdaptiveProgressIndicator;

// The full-width primary button: the theme's primary fill with a white label. While loading it shows
// a small white spinner in place of the label and takes no presses; without an action it is
// disabled too. A disabled button has the platform's quaternary system fill.
class AdaptiveButton : public QPushButton
{
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit AdaptiveButton(const QString &label, std::function<void()> onPressed = {}, QWidget *parent = nullptr);

    void setOnPressed(std::function<void()> onPressed);
    bool hasOnPressed() const { return bool(m_onPressed); }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    AdaptiveProgressIndicator *spinner() const { return m_spinner; }

    // The fill a disabled button gets, per brightness.
    static QColor disabledFill(bool dark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    std::function<void()> m_onPressed;
    bool m_loading = false;
    AdaptiveProgressIndicator *m_spinner;
};
