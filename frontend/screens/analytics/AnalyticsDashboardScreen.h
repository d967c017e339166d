#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include "core/Json.h"
#include "services/AnalyticsService.h"

class ContentSlot;
class QPushButton;

// The Analytics section: the organization's overview, the signed-in user's productivity and the
// team's activity over the last 7, 14 or 30 days.
class AnalyticsDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCardWidth = 190;

    explicit AnalyticsDashboardScreen(QString organizationId, QWidget *parent = nullptr);

    // The shell hands over the new current organization: everything reloads; the days stay.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadData();
    // Chooses a segment (7, 14 or 30) and reloads.
    void setDays(int days);

    int days() const { return m_days; }
    bool isLoading() const { return m_loading; }
    const Json &organizationFigures() const { return m_orgFigures; }
    const Json &personalFigures() const { return m_myFigures; }
    const Json &teamFigures() const { return m_teamFigures; }
    QList<QPushButton *> segments() const { return m_segments; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void updateSegments();
    QWidget *buildLoaded() const;
    QWidget *buildTeamBlock() const;

    QString m_organizationId;
    AnalyticsService _service;
    bool m_loading = true;
    int m_days = 7;
    int m_generation = 0;
    Json m_orgFigures = Json::object();
    Json m_myFigures = Json::object();
    Json m_teamFigures = Json::object();

    QList<QPushButton *> m_segments;
    ContentSlot *m_body;
};
