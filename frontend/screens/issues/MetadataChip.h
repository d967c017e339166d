#pragma once

#include <QFrame>

class QLabel;

// A labelled holder for one small control of an issue's metadata: a rounded box with a faint fill and
// border holding an icon, a short caption and the control, side by side.
class MetadataChip : public QFrame
{
    Q_OBJECT
public:
    MetadataChip(const QString &iconName, const QString &caption, QWidget *control, QWidget *parent = nullptr);

    QWidget *control() const { return m_control; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    QString m_iconName;
    QLabel *m_icon;
    QLabel *m_caption;
    QWidget *m_control;
};
