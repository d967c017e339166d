/*
 * Lays out and paints a label's text by hand so that at most m_maxLines lines show. shownLines
 * alone decides the lines: a single-line label flattens newlines and elides, while a multi-line
 * one wraps with QTextLayout and folds the rest into an elided last line. heightForWidth, sizeHint
 * and paintEvent all call it, so the measured height matches the painted lines, and paintEvent
 * records whether the text was cut.
 */
#include "widgets/ElidedLabel.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

ElidedLabel::ElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(text, parent), m_maxLines(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets layouts shrink the label below its text width, which is
    // where eliding takes over. Height-for-width is switched on only for several lines.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (m_maxLines > 1) {
        QSizePolicy p = sizePolicy();
        p.setHeightForWidth(true);
        setSizePolicy(p);
    }
}

QStringList ElidedLabel::shownLines(int width, bool *elided) const
{
    const QFontMetrics fm(font());
    // On one line, newlines become spaces, so "a\nb" shows as "a b".
    const QString flat = m_maxLines == 1 ? QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' ')) : text();
    QStringList lines;
    *elided = false;
    if (m_maxLines == 1) {
        const QString shown = fm.elidedText(flat, Qt::ElideRight, width);
        *elided = shown != flat;
        return {shown};
    }
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With m_maxLines 3, the third line is not wrapped on its own: all text from its start is
        // flattened and elided to the width.
        if (lines.size() == m_maxLines - 1) {
            // The last line takes whatever is left, cut with an ellipsis.
            const QString rest = flat.mid(line.textStart()).replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QString shown = fm.elidedText(rest, Qt::ElideRight, width);
            *elided = shown != rest;
            lines << shown;
            break;
        }
        // trimmed drops the spaces a word break leaves at the ends of a line.
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const
{
    bool elided = false;
    const QMargins m = contentsMargins();
    // Width less margins, floored at 1 so the layout never gets a zero or negative width.
    const int lines = int(shownLines(std::max(1, width - m.left() - m.right()), &elided).size());
    return std::max(1, lines) * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    // The preferred width is the full text width capped at 400 pixels, plus margins.
    const int width = std::min(fm.horizontalAdvance(text()), 400) + m.left() + m.right();
    return {width, hasHeightForWidth() ? heightForWidth(width) : fm.lineSpacing() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(), fm.lineSpacing() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect area = contentsRect();
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    bool elided = false;
    const QStringList lines = shownLines(area.width(), &elided);
    m_elided = elided;
    const QFontMetrics fm(font());
    const int total = int(lines.size()) * fm.lineSpacing();
    int y = area.y();
    if (alignment() & Qt::AlignVCenter)
        y += std::max(0, (area.height() - total) / 2);
    for (const QString &line : lines) {
        // Stops once a line would overflow the area by more than the font's descent, but the first
        // line is always drawn, even in a too-short area.
        if (y + fm.lineSpacing() > area.bottom() + 1 + fm.descent() && y != area.y())
            break;
        p.drawText(QRect(area.x(), y, area.width(), fm.lineSpacing()), int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}
