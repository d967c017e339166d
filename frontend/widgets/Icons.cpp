/*
 * Turns ligature names into icons by drawing each name as text in the icon font. family resolves
 * the font once, and every other function builds on it.
 */
#include "widgets/Icons.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>

namespace icons {

namespace {
QString family()
{
    static const QString f = [] {
        const QString wanted = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(wanted))
            return wanted;
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const QStringList fams = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        // If neither the installed family nor the file provides one, the wanted name is still
        // returned, and available() then reports false.
        return fams.isEmpty() ? wanted : fams.constFirst();
    }();
    return f;
}
} // namespace

bool available()
{
    return QFontDatabase::families().contains(family());
}

QFont font(int pixelSize)
{
    QFont f(family());
    f.setPixelSize(pixelSize);
    // Without font merging, a missing glyph is not drawn by a fallback font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QPixmap pixmap(const QString &name, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    // The pixmap holds pixelSize times the ratio in device pixels; setting the ratio lets drawing
    // use logical pixel coordinates.
    QPixmap pm(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color);
    p.setFont(font(pixelSize));
    p.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, name);
    return pm;
}

QIcon icon(const QString &name, const QColor &color, int pixelSize)
{
    QIcon result;
    result.addPixmap(pixmap(name, color, pixelSize, 1.0));
    result.addPixmap(pixmap(name, color, pixelSize, 2.0));
    return result;
}

} // namespace icons
