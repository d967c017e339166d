/*
 * Builds a settings card: a bold plain-text title, an optional word-wrapped subtitle, then a gap,
 * all in one vertical layout that is handed back through `body` so the caller can append its own
 * rows below.
 */
#include "screens/organizations/SettingsCard.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace settings_card {

QFrame *card(const QString &title, const QString &subtitle, QVBoxLayout **body)
{
    auto *frame = new QFrame;
    frame->setProperty("card", true);
    frame->setAccessibleName(title);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(4);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("CardTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto *line = new QLabel(subtitle);
        line->setObjectName(QStringLiteral("CardSubtitle"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setProperty("textStyle", QStringLiteral("bodySmall"));
        column->addWidget(line);
    }
    column->addSpacing(10);
    *body = column;
    return frame;
}

} // namespace settings_card
