// A room of 5,000 messages in the real history view (list model, painted bubbles), offscreen:
// - open: from the newest page's answer body (as the server sends it) to the newest page painted
//   on screen: the answer parsed as the chat service parses it, the model reset, the history page
//   swapped in for the loading state as the room view does, laid out, scrolled to the newest and
//   painted by the window's own paint cycle. The first open pays for the fonts (the colour emoji
//   font among them) like a user's first room does; a second room opened afterwards is printed too;
// - paging: the 99 older pages arrive one by one while the reader sits near the top; each page is
//   timed from its answer body, the message the reader looks at must stay at the same place, and
//   no message may repeat;
// - memory: resident size before the view exists and after all 5,000 messages were scrolled
//   through and painted.
//   bench-chat
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "screens/chat/MessageList.h"
#include "services/ChatService.h"

namespace {
constexpr int kMessages = 5000;
constexpr int kPage = 50;

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Message n (1 is the oldest), as the server would send it: now and then a mention, an emoji, a
// reply preview, reactions, an edit, a long text.
Json makeMessage(int n, const QDateTime &start)
{
    Json j = {{"id", "m" + std::to_string(n)},
              {"author", n % 3 == 0 ? "u1" : "u2"},
              {"author_name", n % 3 == 0 ? "Ada Lovelace" : "Grace Hopper"},
              {"content", "Message " + std::to_string(n) + (n % 5 == 0 ? " for @Ada with a rocket \xF0\x9F\x9A\x80" : "")
                              + (n % 11 == 0 ? std::string(" and a longer paragraph that wraps over more than one line of "
                                                           "the history so the row heights differ as they do in a real room")
                                             : std::string())},
              {"is_edited", n % 13 == 0},
              {"created_at", toStd(start.addSecs(qint64(n) * 90).toString(Qt::ISODate))}};
    if (n % 7 == 0)
        j["reply_to_preview"] = {{"author_name", "Ada Lovelace"}, {"content", "The message this answers"}};
    if (n % 9 == 0)
        j["reactions"] = Json::array({{{"emoji", "\xF0\x9F\x91\x8D"}, {"user", "u1"}}, {{"emoji", "\xF0\x9F\x8E\x89"}, {"user", "u2"}}});
    return j;
}

// The payload of an answer, read as every service reads one.
struct AnswerReader : ApiService
{
    static Json read(const QByteArray &body) { return payload({200, body, "application/json"}); }
};

// An answer's body as the chat service parses it.
QList<ChatMessage> parseAnswer(const QByteArray &body)
{
    QList<ChatMessage> out;
    for (const Json &element : ChatService::listOf(AnswerReader::read(body)))
        out.append(ChatMessage::fromJson(element));
    return out;
}

// Counts the paint events a widget received (the event loop's turn that delivers one returns only
// after the paint).
class PaintCounter : public QObject
{
public:
    int painted = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++painted;
        return false;
    }
};

// A room view's body: the loading state until the answer is in, then the history.
struct RoomView
{
    QStackedWidget *stack;
    MessageListModel *model;
    MessageListView *view;
    PaintCounter paints;

    explicit RoomView(QWidget *window)
    {
        stack = new QStackedWidget(window);
        stack->addWidget(new QLabel(QStringLiteral("Loading…")));
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        model = new MessageListModel(stack);
        model->setCurrentUserId(QStringLiteral("u1"));
        view = new MessageListView(model);
        layout->addWidget(view);
        stack->addWidget(page);
        stack->resize(window->size());
        view->viewport()->installEventFilter(&paints);
    }

    // From the answer's body to the newest page painted; milliseconds.
    double open(const QByteArray &body)
    {
        stack->show();
        stack->raise();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        model->setMessages(parseAnswer(body));
        stack->setCurrentIndex(1);
        const int before = paints.painted;
        while (paints.painted == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // What the opening left queued (the view's deferred layout, a repaint it asked for) is part
        // of it.
        QCoreApplication::processEvents();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const QModelIndex newest = model->index(model->rowCount() - 1);
        if (!view->isAtBottom() || !view->viewport()->rect().intersects(view->visualRect(newest)))
            std::printf("the newest message is NOT in view after opening\n");
        return ms;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-qint64(kMessages) * 90);
    QList<QByteArray> pages;   // the answers' bodies, newest page first, each newest first
    for (int newest = kMessages; newest >= 1; newest -= kPage) {
        Json page = Json::array();
        for (int n = newest; n > newest - kPage && n >= 1; --n)
            page.push_back(makeMessage(n, start));
        pages.append(dumpJson(Json{{"data", page}}));
    }

    QWidget window;
    window.resize(900, 700);
    window.show();
    QCoreApplication::processEvents();
    const qint64 before = residentKb();

    // A room opened and left before, so the second figure is a room opened with everything warm.
    auto *first = new RoomView(&window);
    const double openMs = first->open(pages.first());
    auto *second = new RoomView(&window);
    const double reopenMs = second->open(pages.first());
    delete second->stack;
    delete second;
    if (app.arguments().contains(QStringLiteral("--open-only"))) {   // for a profiler: the opening alone
        std::printf("open: %.1f ms, a second room: %.1f ms\n", openMs, reopenMs);
        return 0;
    }

    MessageListModel &model = *first->model;
    MessageListView *view = first->view;
    QElapsedTimer clock;

    double worstPageMs = 0;
    double totalPageMs = 0;
    int moved = 0;
    for (int p = 1; p < pages.size(); ++p) {
        view->verticalScrollBar()->setValue(100);   // near the oldest loaded message, where paging starts
        const QModelIndex top = view->indexAt(QPoint(10, 0));   // the row under the viewport's top edge
        const QString topId = top.data(MessageListModel::MessageIdRole).toString();
        const int topY = view->visualRect(top).top();
        clock.restart();
        model.appendOlder(parseAnswer(pages[p]));
        (void)view->viewport()->grab();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        totalPageMs += ms;
        worstPageMs = std::max(worstPageMs, ms);
        const QModelIndex again = model.index(model.rowCount() - 1 - model.indexOf(topId));
        if (view->visualRect(again).top() != topY)
            ++moved;
    }
    QSet<QString> ids;
    for (const ChatMessage &m : model.messages())
        ids.insert(m.id);
    // Scroll through everything once, painting each screenful.
    QScrollBar *bar = view->verticalScrollBar();
    for (int v = 0; v <= bar->maximum(); v += view->viewport()->height()) {
        bar->setValue(v);
        (void)view->viewport()->grab();
    }
    QCoreApplication::processEvents();
    const qint64 after = residentKb();
    // A narrower window with all of it held: every row is laid out again at the new width.
    clock.restart();
    first->stack->resize(700, first->stack->height());
    (void)view->viewport()->grab();
    const double resizeMs = double(clock.nsecsElapsed()) / 1e6;

    std::printf("open newest page (50 of %d), answer body to painted: %.1f ms (target <= 100 ms); "
                "a second room: %.1f ms\n",
                kMessages, openMs, reopenMs);
    std::printf("older pages: %lld, %.2f ms each on average, worst %.2f ms; reader's place moved on %d page(s)\n",
                static_cast<long long>(pages.size() - 1), totalPageMs / double(pages.size() - 1), worstPageMs, moved);
    std::printf("resize with %lld messages held: %.1f ms (no target)\n", static_cast<long long>(model.rowCount()), resizeMs);
    std::printf("messages held: %lld, distinct: %lld%s\n", static_cast<long long>(model.messages().size()),
                static_cast<long long>(ids.size()), ids.size() == model.messages().size() ? " (no repeats)" : " (REPEATS)");
    std::printf("resident memory: %.1f MB before the history, %.1f MB after scrolling %d messages (+%.1f MB; target <= 30 MB)\n",
                double(before) / 1024.0, double(after) / 1024.0, kMessages, double(after - before) / 1024.0);
    return 0;   // figures only; the run of the other benchmarks goes on
}
