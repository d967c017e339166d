#pragma once

#include <QCoroTask>
#include <QImage>
#include <QUrl>
#include <QWidget>
#include <optional>

class AdaptiveProgressIndicator;

// A square with softened corners showing a picture loaded from an address, or, without one or when
// it cannot be loaded, an initial on the primary colour at 10 %. While busy a dark veil with a white
// spinner covers it.
class AvatarSquare : public QWidget
{
    Q_OBJECT
public:
    explicit AvatarSquare(int side, QWidget *parent = nullptr);

    void setInitial(const QString &initial);
    QString initial() const { return m_initial; }

    // Loads the picture when the address differs from the current one; none shows the initial.
    void setImageUrl(const std::optional<QUrl> &url);
    std::optional<QUrl> imageUrl() const { return m_url; }
    // Loads the current address again (a new picture may live under the same address).
    void reloadImage();
    bool hasImage() const { return !m_image.isNull(); }
    bool isLoadingImage() const { return m_loading; }

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override { return {m_side, m_side}; }

Q_SIGNALS:
    // A load finished, with or without a picture.
    void imageLoadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> _loadImage(QUrl url, int generation);

    int m_side;
    QString m_initial = QStringLiteral("?");
    std::optional<QUrl> m_url;
    QImage m_image;
    int m_generation = 0;
    bool m_loading = false;
    bool m_busy = false;
    AdaptiveProgressIndicator *m_spinner;
};
