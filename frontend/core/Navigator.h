#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QStackedLayout;
class NavigatorEntry;

// The page stack of the application view. Pages are widgets owned by the navigator; a pushed page's
// result is what `pop` gives it (a null QVariant when it is removed any other way).
class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // Shows `page` over the current one and waits until it is removed.
    QCoro::Task<QVariant> push(QWidget *page);
    // Removes the top page (never the last one) and hands `result` to whoever pushed it.
    void pop(QVariant result = {});
    // Replaces the top page.
    void replace(QWidget *page);
    // Replaces every page: there is no way back afterwards.
    void replaceAll(QWidget *page);

    QWidget *currentPage() const;
    QList<QWidget *> pages() const;
    int depth() const { return int(m_entries.size()); }
    bool canPop() const { return m_entries.size() > 1; }

    // Page transitions; off means pages appear at once.
    void setAnimationsEnabled(bool enabled) { m_animations = enabled; }
    bool animationsEnabled() const { return m_animations; }

    // The navigator that holds `widget` (its nearest ancestor navigator).
    static Navigator *of(QWidget *widget);

Q_SIGNALS:
    void currentPageChanged(QWidget *page);

private:

    void addPage(QWidget *page);
    void removeEntry(NavigatorEntry *entry, const QVariant &result);
    void showTop();

    QStackedLayout *m_stack;
    QList<NavigatorEntry *> m_entries;
    bool m_animations = true;
};
