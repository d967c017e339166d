/*
 * Draws a rounded avatar square from a remotely fetched picture or from an initial, with an
 * optional dark veil and spinner while busy. setImageUrl and reloadImage raise a generation
 * counter and start an asynchronous fetch. _loadImage keeps its result only if that generation is
 * still current, then repaints and emits imageLoadFinished. paintEvent reads the stored image,
 * initial and busy state.
 */
#include "screens/profile/AvatarSquare.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "config/AppTheme.h"
#include "core/Async.h"
#include "widgets/RemotePicture.h"
#include "widgets/AdaptiveProgressIndicator.h"

// The spinner is 16 px on squares of 64 px or more and 10 px below that, e.g. 16 on the 96 px
// editor square.
AvatarSquare::AvatarSquare(int side, QWidget *parent)
    : QWidget(parent), m_side(side), m_spinner(new AdaptiveProgressIndicator(side >= 64 ? 16 : 10, this))
{
    setObjectName(QStringLiteral("AvatarSquare"));
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Avatar"));
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

void AvatarSquare::setInitial(const QString &initial)
{
    if (initial == m_initial)
        return;
    m_initial = initial;
    update();
}

void AvatarSquare::setImageUrl(const std::optional<QUrl> &url)
{
    if (url == m_url)
        return;
    m_url = url;
    reloadImage();
}

void AvatarSquare::reloadImage()
{
    // A newer address or reload wins over any load still in flight.
    ++m_generation;
    // The old picture is dropped at once, so the initial shows until the new picture arrives.
    m_image = QImage();
    m_loading = false;
    update();
    if (!m_url)
        return;
    // Only web addresses: a server-provided address must not make the client read local files.
    const QString scheme = m_url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        // Queued rather than emitted directly, so listeners hear the finish only after this call
        // has returned, as they would after a real fetch.
        QMetaObject::invokeMethod(this, &AvatarSquare::imageLoadFinished, Qt::QueuedConnection);
        return;
    }
    m_loading = true;
    detach(_loadImage(*m_url, m_generation), QStringLiteral("Avatar load error: "));
}

QCoro::Task<void> AvatarSquare::_loadImage(QUrl url, int generation)
{
    QPointer<AvatarSquare> guard(this);
    QImage image = co_await fetchPicture(url);
    // Drops the result if the widget was destroyed during the fetch or a later reloadImage has
    // raised m_generation past this request's value.
    if (!guard || generation != m_generation)
        co_return;
    m_image = image;
    m_loading = false;
    update();
    Q_EMIT imageLoadFinished();
}

void AvatarSquare::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    m_spinner->setVisible(busy);
    m_spinner->raise();
    update();
}

void AvatarSquare::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const qreal radius = m_side * 0.2;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    p.setClipPath(shape);

    if (!m_image.isNull()) {
        // Fill the square, cropping the longer side.
        const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                           scaled.height());
        p.drawImage(target, m_image);
    } else {
        QColor tint = t.primary;
        tint.setAlphaF(0.10);
        p.fillPath(shape, tint);
        QFont f = font();
        // The letter is 42 % of the side with a 12 px floor: a side of 96 gives 40 px, and a side
        // of 20 gives 12 px.
        f.setPixelSize(qMax(12, int(m_side * 0.42)));
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(t.primary);
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

    // Black at alpha 138 of 255 darkens whatever was drawn beneath it; the spinner is a child
    // widget, so it is painted above the veil.
    if (m_busy)
        p.fillPath(shape, QColor(0, 0, 0, 138));
}
