// A room of 5,000 messages in the real history view (list model, painted bubbles), offscreen:
// - open: from the newest page's records (the answer parsed) to the view laid out and painted;
// - paging: the 99 older pages arrive one by one while the reader sits near the top; each page is
//   timed, the message the reader looks at must stay at the same place, and no message may repeat;
// - memory: resident size before the view exists and after all 5,000 messages were scrolled
//   through and painted.
//   bench-chat
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <cstdio>

#include "screens/chat/MessageList.h"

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
ChatMessage makeMessage(int n, const QDateTime &start)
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
    return ChatMessage::fromJson(j);
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-qint64(kMessages) * 90);
    QList<QList<ChatMessage>> pages;   // newest page first, each newest first
    for (int newest = kMessages; newest >= 1; newest -= kPage) {
        QList<ChatMessage> page;
        for (int n = newest; n > newest - kPage && n >= 1; --n)
            page.append(makeMessage(n, start));
        pages.append(page);
    }

    QWidget window;
    window.resize(900, 700);
    window.show();
    QCoreApplication::processEvents();
    const qint64 before = residentKb();

    MessageListModel model;
    model.setCurrentUserId(QStringLiteral("u1"));
    auto *view = new MessageListView(&model, &window);
    view->resize(window.size());
    view->show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    model.setMessages(pages.first());
    view->doItemsLayout();
    (void)view->viewport()->grab();
    const double openMs = double(clock.nsecsElapsed()) / 1e6;

    double worstPageMs = 0;
    double totalPageMs = 0;
    int moved = 0;
    for (int p = 1; p < pages.size(); ++p) {
        view->verticalScrollBar()->setValue(100);   // near the oldest loaded message, where paging starts
        const QModelIndex top = view->indexAt(QPoint(10, 0));   // the row under the viewport's top edge
        const QString topId = top.data(MessageListModel::MessageIdRole).toString();
        const int topY = view->visualRect(top).top();
        clock.restart();
        model.appendOlder(pages[p]);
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

    std::printf("open newest page (50 of %d): %.1f ms (target <= 100 ms)\n", kMessages, openMs);
    std::printf("older pages: %lld, %.2f ms each on average, worst %.2f ms; reader's place moved on %d page(s)\n",
                static_cast<long long>(pages.size() - 1), totalPageMs / double(pages.size() - 1), worstPageMs, moved);
    std::printf("messages held: %lld, distinct: %lld%s\n", static_cast<long long>(model.messages().size()),
                static_cast<long long>(ids.size()), ids.size() == model.messages().size() ? " (no repeats)" : " (REPEATS)");
    std::printf("resident memory: %.1f MB before the history, %.1f MB after scrolling %d messages (+%.1f MB; target <= 30 MB)\n",
                double(before) / 1024.0, double(after) / 1024.0, kMessages, double(after - before) / 1024.0);
    return 0;   // figures only; the run of the other benchmarks goes on
}
