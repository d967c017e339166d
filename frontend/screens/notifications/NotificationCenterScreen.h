#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/LoadState.h"
#include "models/Notification.h"
#include "services/NotificationService.h"

class AdaptiveActionButton;
class ContentSlot;
class FilterChip;
class IconButton;
class NotificationTile;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The Notifications section: the user's notifications of the workspace, page by page, filtered by
// read state, marked read one by one, in bulk or all at once, deleted in bulk. After each change it
// hands the fresh unread count to the shell.
class NotificationCenterScreen : public QWidget
{
    Q_OBJECT
public:
    using CountCallback = std::function<void(qint64)>;

    NotificationCenterScreen(QString organizationId, CountCallback onCount, QWidget *parent = nullptr);

    // The shell hands over the new current organization: the list reloads for it.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadNotifications();
    QCoro::Task<void> _loadMore();
    QCoro::Task<void> _markRead(QString id);
    QCoro::Task<void> _markAllRead();
    QCoro::Task<void> _bulkMarkRead();
    QCoro::Task<void> _bulkDelete();
    QCoro::Task<void> _updateCount();
    // The Material icon of a notification type; a bell for any other type.
    static QString _notificationIcon(const QString &type);

    // "All" (none), "Unread" (false) or "Read" (true): reloads from the first page.
    void setReadFilter(std::optional<bool> read);
    void toggleSelectionMode();
    // A long press on the tile of `id`: enters selection mode with it selected.
    void longPress(const QString &id);
    // A click on the tile of `id`: in selection mode, toggles it.
    void tapTile(const QString &id);

    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<AppNotification> &notifications() const { return m_notifications; }
    std::optional<bool> readFilter() const { return m_readFilter; }
    int page() const { return m_page; }
    bool hasMore() const { return m_hasMore; }
    bool isLoadingMore() const { return m_loadingMore; }
    bool selectionMode() const { return m_selectionMode; }
    const QStringList &selectedIds() const { return m_selected; }
    NotificationTile *tile(const QString &id) const { return m_tiles.value(id); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void refreshHeader();
    void refreshSelection();
    void refreshLoadMore();
    void dropLoadMore();
    QWidget *buildList();
    void addTiles(const QList<AppNotification> &list);
    void setSelected(const QString &id, bool selected);
    void startLoad();

    QString m_organizationId;
    CountCallback m_onCount;
    NotificationService _service;

    QList<AppNotification> m_notifications;
    LoadState m_load;
    std::optional<bool> m_readFilter;
    int m_page = 1;
    bool m_hasMore = true;
    bool m_loadingMore = false;
    int m_listGeneration = 0;   // a reload makes a "Load more" in flight stale
    bool m_selectionMode = false;
    QStringList m_selected;     // insertion order, no repeats

    IconButton *m_selectToggle;
    QPushButton *m_markAll;
    QWidget *m_selectionBar;
    QLabel *m_selectedCount;
    QList<FilterChip *> m_chips;
    ContentSlot *m_body;
    QVBoxLayout *m_rows = nullptr;       // the tiles and their dividers in the loaded state
    QPointer<QWidget> m_loadMoreRow;
    QPointer<QWidget> m_loadMoreDivider;
    QHash<QString, NotificationTile *> m_tiles;
};
