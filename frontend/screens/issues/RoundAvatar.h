#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <optional>

// Pictures of people, loaded once per address for the whole program: a thread of comments by the
// same few authors asks the server once per author, and an address that failed is not asked again
// (until the cache is cleared).
class AvatarPictureCache : public QObject
{
    Q_OBJECT
public:
    static AvatarPictureCache &instance();

    // The picture when it has loaded; an empty image while it loads, after a failure, or before it
    // was asked for. Asking starts the load.
    QImage picture(const QUrl &url);
    bool isLoading(const QUrl &url) const;
    void clear();

    // Pictures kept at most; the oldest go first.
    static constexpr int kMaxEntries = 256;
    // Pictures are kept at this size (device pixels) at most: they are drawn small.
    static constexpr int kMaxSide = 128;

Q_SIGNALS:
    // The load of `url` ended, with a picture or without.
    void finished(const QUrl &url);

private:
    enum class State { Loading, Loaded, Failed };
    struct Entry
    {
        State state = State::Loading;
        QImage image;
        quint64 order = 0;
    };
    QCoro::Task<void> _load(QUrl url, quint64 generation);
    void evict();

    QHash<QUrl, Entry> m_entries;
    quint64 m_order = 0;
    quint64 m_generation = 0;
};

// A round avatar: the person's picture when there is one and it has loaded, otherwise (and while it
// loads) the upper-cased first letter of the name on the primary container colour. Its accessible
// name is the person's name.
class RoundAvatar : public QWidget
{
    Q_OBJECT
public:
    RoundAvatar(const QString &name, const std::optional<QString> &pictureAddress, int size, QWidget *parent = nullptr);

    QString initial() const { return m_initial; }
    std::optional<QUrl> pictureUrl() const { return m_url; }
    bool hasPicture() const { return !m_image.isNull(); }

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void takePicture();

    QString m_initial;
    std::optional<QUrl> m_url;
    QImage m_image;
    int m_size;
};
