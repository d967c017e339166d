#pragma once

#include <QList>
#include <QWidget>

class QLabel;

// A page's heading row: the title (headline style) with an optional subtitle below it at the left,
// the actions at the right.
class AdaptivePageHeader : public QWidget
{
    Q_OBJECT
public:
    AdaptivePageHeader(const QString &title, const QString &subtitle = {}, const QList<QWidget *> &actions = {},
                       QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    // Always there (hidden while empty), so a subtitle known only later can still be shown.
    QLabel *subtitleLabel() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle);

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_subtitle;
};
