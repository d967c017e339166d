#pragma once

#include <QLabel>

// A plain-text label that shows at most `maxLines` lines of its text, wrapping words and ending the
// last line with an ellipsis when the text does not fit. text() stays the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, int maxLines = 1, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // True when the last paint had to cut the text.
    bool isElided() const { return m_elided; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The lines as they are shown at `width`; sets `elided` when the text was cut.
    QStringList shownLines(int width, bool *elided) const;

    int m_maxLines;
    bool m_elided = false;
};
