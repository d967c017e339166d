/*
 * Implements a page stack widget whose pushers can await the value a page is popped with. Each
 * page gets a heap-allocated NavigatorEntry in m_entries; its shared State holds the result and
 * the suspended coroutine. addPage, pop, replace and replaceAll edit the list and the
 * QStackedLayout together, and showTop shows the last entry, fading it in when animations are on
 * and the widget is visible. Removing an entry hides the page, deletes it later and resolves its
 * result. replace and replaceAll resolve with a null QVariant, as does the destructor for every
 * remaining entry.
 */
#include "core/Navigator.h"

#include <QCoreApplication>
#include <coroutine>
#include <memory>
#include <optional>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStackedLayout>

// Carries a page's result to the coroutine that pushed it.
class NavigatorEntry
{
public:
    explicit NavigatorEntry(QWidget *page) : page(page) {}
    // A QPointer, so a page deleted elsewhere reads as null instead of dangling; showTop() then
    // skips it and pages() lists a null pointer.
    QPointer<QWidget> page;

    struct State
    {
        std::optional<QVariant> result;
        std::coroutine_handle<> waiter;
    };
    // Shared with every Awaiter, so the state outlives the entry that finish() deletes.
    std::shared_ptr<State> state = std::make_shared<State>();

    struct Awaiter
    {
        std::shared_ptr<State> state;
        // When the result is already set, the coroutine does not suspend and gets the value at
        // once.
        bool await_ready() const noexcept { return state->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        QVariant await_resume() const { return *state->result; }
    };
    Awaiter result() const { return Awaiter{state}; }

    // The pusher resumes from the event loop, never inside the navigation call itself.
    static void finish(std::unique_ptr<NavigatorEntry> entry, const QVariant &result)
    {
        std::shared_ptr<State> st = entry->state;
        // The result is stored before the waiter is checked, so a co_await that comes later
        // completes through await_ready().
        st->result = result;
        if (!st->waiter)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [st] {
                // exchange() clears the handle first, so each waiter is resumed at most once.
                if (auto h = std::exchange(st->waiter, {}))
                    h.resume();
            },
            Qt::QueuedConnection);
    }
};

Navigator::Navigator(QWidget *parent) : QWidget(parent), m_stack(new QStackedLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator()
{
    // Pushers waiting on a page get a null result.
    const auto entries = std::exchange(m_entries, {});
    for (NavigatorEntry *e : entries)
        NavigatorEntry::finish(std::unique_ptr<NavigatorEntry>(e), {});
}

void Navigator::addPage(QWidget *page)
{
    auto *entry = new NavigatorEntry(page);
    m_entries.append(entry);
    m_stack->addWidget(page);
    showTop();
}

void Navigator::showTop()
{
    if (m_entries.isEmpty())
        return;
    QWidget *page = m_entries.constLast()->page;
    if (!page)
        return;
    m_stack->setCurrentWidget(page);
    if (m_animations && isVisible()) {
        // The page owns the effect and the effect owns the animation. Clearing the effect when the
        // fade finishes deletes both.
        auto *effect = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(effect);
        auto *fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(200);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        QPointer<QWidget> guard(page);
        // The page is the connection's context, so the connection goes away with the page; the
        // guard still checks before use.
        connect(fade, &QPropertyAnimation::finished, page, [guard] {
            if (guard)
                guard->setGraphicsEffect(nullptr);
        });
        fade->start();
    }
    page->setFocus();
    Q_EMIT currentPageChanged(page);
}

void Navigator::removeEntry(NavigatorEntry *entry, const QVariant &result)
{
    // The entry leaves the list first, so showTop() after a pop sees the new last entry. The page
    // is hidden now and destroyed later from the event loop.
    m_entries.removeOne(entry);
    if (QWidget *page = entry->page) {
        m_stack->removeWidget(page);
        page->hide();
        page->deleteLater();
    }
    NavigatorEntry::finish(std::unique_ptr<NavigatorEntry>(entry), result);
}

QCoro::Task<QVariant> Navigator::push(QWidget *page)
{
    addPage(page);
    // Holds the shared state, not the entry: it resumes even after the navigator is gone.
    const QVariant result = co_await m_entries.constLast()->result();
    co_return result;
}

void Navigator::pop(QVariant result)
{
    // The bottom page is never popped. With one entry or none, pop() does nothing and the result
    // is dropped, leaving the pusher waiting.
    if (m_entries.size() <= 1)
        return;
    removeEntry(m_entries.constLast(), result);
    showTop();
}

void Navigator::replace(QWidget *page)
{
    // On an empty navigator, replace() only adds the page.
    if (!m_entries.isEmpty())
        removeEntry(m_entries.constLast(), {});
    addPage(page);
}

void Navigator::replaceAll(QWidget *page)
{
    while (!m_entries.isEmpty())
        removeEntry(m_entries.constLast(), {});
    addPage(page);
}

QWidget *Navigator::currentPage() const
{
    return m_entries.isEmpty() ? nullptr : m_entries.constLast()->page.data();
}

QList<QWidget *> Navigator::pages() const
{
    QList<QWidget *> out;
    for (NavigatorEntry *e : m_entries)
        out << e->page.data();
    return out;
}

Navigator *Navigator::of(QWidget *widget)
{
    // Checks the widget itself and then each ancestor in turn, returning the nearest Navigator, or
    // null if there is none.
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<Navigator *>(w))
            return nav;
    }
    return nullptr;
}

