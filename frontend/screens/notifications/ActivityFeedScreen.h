#pragma once

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include "core/LoadState.h"
#include <optional>

#include "models/Activity.h"
#include "services/ActivityService.h"

class ContentSlot;

// The Activity Feed section: the organization's audit trail, newest as the server orders it.
class ActivityFeedScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityFeedScreen(QString organizationId, QWidget *parent = nullptr);

    // The shell hands over the new current organization: the feed reloads for it.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadActivity();

    // "Just now", "5m ago", "3h ago", "2d ago", or the parsed day/month/year hour:minute from a week
    // on; text that is not a date is shown up to its first "T".
    static QString _formatTimestamp(const QString &text, const QDateTime &now = QDateTime::currentDateTimeUtc());
    // The Material icon and colour of an action: the first keyword it contains decides.
    static QString _actionIcon(const QString &action);
    static QColor _actionColor(const QString &action);

    bool isLoading() const { return m_load.loading(); }
    const QList<ActivityLog> &entries() const { return m_entries; }
    std::optional<QString> error() const { return m_load.error(); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *buildList() const;
    QWidget *buildRow(const ActivityLog &entry, bool showAvatar) const;

    QString m_organizationId;
    ActivityService _service;
    QList<ActivityLog> m_entries;
    LoadState m_load;

    ContentSlot *m_body;
};
