#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Material icons, drawn from the Material Icons font by ligature name ("sync", "dashboard", ...).
namespace icons {

QFont font(int pixelSize);
QPixmap pixmap(const QString &name, const QColor &color, int pixelSize, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int pixelSize = 18);
// True when the icon font is installed.
bool available();

} // namespace icons
