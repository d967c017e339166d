/*
 * A program-wide cache loads each avatar address once and keeps up to kMaxEntries pictures,
 * evicting the one asked for least recently. RoundAvatar widgets ask it for their picture, ask
 * again when it emits finished for their URL, and paint either that picture clipped to a circle or
 * an initial. A generation counter lets clear() orphan loads still in flight.
 */
#include "screens/issues/RoundAvatar.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "core/Async.h"
#include "widgets/RemotePicture.h"
#include "screens/profile/ProfileFields.h"

// --- AvatarPictureCache ---

AvatarPictureCache &AvatarPictureCache::instance()
{
    static AvatarPictureCache *cache = new AvatarPictureCache;   // lives as long as the program
    return *cache;
}

QImage AvatarPictureCache::picture(const QUrl &url)
{
    auto it = m_entries.find(url);
    if (it != m_entries.end()) {
        // Every lookup bumps the entry's order, so evict() treats it as recently used. Asking
        // again never starts a second load.
        it->order = ++m_order;
        return it->state == State::Loaded ? it->image : QImage();
    }
    // The entry is stored as Loading before the fetch begins, so asks made while it runs find it
    // and start nothing.
    m_entries.insert(url, Entry{State::Loading, QImage(), ++m_order});
    // The new entry carries the highest order, so this eviction never removes it.
    evict();
    detach(_load(url, m_generation), QStringLiteral("Avatar load error: "));
    return {};
}

bool AvatarPictureCache::isLoading(const QUrl &url) const
{
    const auto it = m_entries.constFind(url);
    return it != m_entries.constEnd() && it->state == State::Loading;
}

void AvatarPictureCache::clear()
{
    ++m_generation;   // loads in flight no longer land here
    m_entries.clear();
}

QCoro::Task<void> AvatarPictureCache::_load(QUrl url, quint64 generation)
{
    QImage image = co_await fetchPicture(url);
    // The cache is never destroyed; only a clear() in between makes this answer stale.
    if (generation != m_generation)
        co_return;
    auto it = m_entries.find(url);
    if (it == m_entries.end())
        co_return;   // evicted meanwhile
    // KeepAspectRatioByExpanding sets the shorter side to kMaxSide. For example, 400×300 becomes
    // 170×128.
    if (!image.isNull() && (image.width() > kMaxSide || image.height() > kMaxSide))
        image = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // A null image marks the address Failed, and it stays so until clear() or eviction.
    it->state = image.isNull() ? State::Failed : State::Loaded;
    it->image = image;
    Q_EMIT finished(url);
}

void AvatarPictureCache::evict()
{
    while (m_entries.size() > kMaxEntries) {
        auto oldest = m_entries.begin();
        // A linear scan for the smallest order on each removal, bounded by kMaxEntries.
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->order < oldest->order)
                oldest = it;
        m_entries.erase(oldest);
    }
}

// --- RoundAvatar ---

RoundAvatar::RoundAvatar(const QString &name, const std::optional<QString> &pictureAddress, int size, QWidget *parent)
    : QWidget(parent), m_size(size)
{
    setObjectName(QStringLiteral("RoundAvatar"));
    setFixedSize(size, size);
    const QString initial = profile_fields::firstCharacterUpper(name);
    m_initial = initial.isEmpty() ? QStringLiteral("?") : initial;
    setAccessibleName(name.isEmpty() ? QStringLiteral("?") : name);
    // A missing or blank address leaves no URL, so the initial is drawn.
    if (pictureAddress && !pictureAddress->trimmed().isEmpty()) {
        const QUrl url = profile_fields::resolveImageUrl(pictureAddress->trimmed());
        // Only web addresses: an address from the server must not make the client read local files.
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            m_url = url;
    }
    // Without a usable URL the avatar never touches the cache and always paints the initial.
    if (!m_url)
        return;
    AvatarPictureCache &cache = AvatarPictureCache::instance();
    // Every avatar hears every finished signal and filters by its own URL. The connection ends
    // when this widget is destroyed.
    connect(&cache, &AvatarPictureCache::finished, this, [this](const QUrl &url) {
        if (m_url && url == *m_url)
            takePicture();
    });
    // Gives the cached picture at once, or an empty image and a started load.
    takePicture();
}

void RoundAvatar::takePicture()
{
    m_image = AvatarPictureCache::instance().picture(*m_url);
    update();
}

void RoundAvatar::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    p.setClipPath(circle);
    if (!m_image.isNull()) {
        // Fill the circle, cropping the longer side.
        const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // For example, a 64×48 image in a 32×32 avatar scales to 42×32 at x = -5, and the circle
        // clips the overhang.
        p.drawImage(QRect((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height()),
                    m_image);
        return;
    }
    p.fillPath(circle, t.primaryContainer);
    QFont f = font();
    // Text is two fifths of the diameter with a floor of 9 px: size 32 gives 12 px, size 20 gives
    // 9 px.
    f.setPixelSize(std::max(9, m_size * 2 / 5));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(t.onPrimaryContainer);
    p.drawText(rect(), Qt::AlignCenter, m_initial);
}
