#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

// A page's bar: a back chevron that closes the current page, the title centred, the actions at the
// right. A transparent bar is drawn over its page.
class AdaptiveAppBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 52;

    AdaptiveAppBar(QWidget *context, const QString &title, const QList<QWidget *> &actions, QWidget *parent = nullptr);

    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }
    void setTransparent(bool transparent);
    bool isTransparent() const { return m_transparent; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    QPointer<QWidget> m_context;
    QToolButton *m_back;
    QLabel *m_title;
    QWidget *m_actions;
    bool m_transparent = false;
};

// The bar for a page pushed on the navigator that holds `context`.
AdaptiveAppBar *buildAdaptiveAppBar(QWidget *context, const QString &title, const QList<QWidget *> &actions = {});
