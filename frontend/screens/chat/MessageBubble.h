#pragma once

#include <QDate>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

#include "models/Chat.h"

class QPainter;
class QTextLayout;

// One chat message as the history draws it: a system line, a deleted placeholder, or an ordinary
// message with avatar, header, reply reference, content with highlighted mentions, attachment and
// reaction chips. The history paints thousands of these, so a bubble is a layout computed once per
// message and width, and a paint of that layout; no widgets.
class MessageBubble
{
public:
    // The reactions of one emoji on a message, in the order each emoji first occurs.
    struct ReactionGroup
    {
        QString emoji;
        int count = 0;
        bool own = false;   // the current user is among them
    };

    // Where each painted part of a message sits, relative to the row's top-left corner.
    struct Layout
    {
        enum class Form { system, deleted, user };
        Form form = Form::user;
        int width = 0;
        int height = 0;
        QString separator;          // the date separator above the message; empty: none
        QRect separatorRect;
        QRect bodyRect;             // everything below the separator (hover highlight)
        QRect avatarRect;
        QRect headerRect;
        QRect replyRect;
        QRect contentRect;
        QRect fileRect;
        QList<QRect> chipRects;     // one per reaction group
        QList<ReactionGroup> groups;
        // The content as measured, shaped and broken into lines, for the paint to draw; null
        // when let go (a held history keeps only the recent ones), and the paint lays it out anew.
        std::shared_ptr<QTextLayout> content;
    };

    static constexpr int kAvatarSize = 32;
    static constexpr int kSidePadding = 16;

    static QStringList quickReactions();
    static QList<ReactionGroup> _buildReactions(const QList<ChatReaction> &reactions, const QString &currentUserId);
    // "512 B", "1.5 KB", "2.0 MB".
    static QString _formatFileSize(qint64 bytes);
    // "HH:mm" in local time; "" when the text is no ISO-8601 timestamp.
    static QString _formatTime(const QString &timestamp);
    // The local calendar date of a timestamp; invalid when it does not parse.
    static QDate localDate(const QString &timestamp);
    // "Today", "Yesterday" or "March 5, 2025".
    static QString _formatDateSeparator(const QDate &date);
    // The spans [start, length) of "@name" mentions in `content`.
    static QList<std::pair<int, int>> mentionSpans(const QString &content);
    // The spans [start, length) of emoji in `content`: pictographs with their presentation selectors,
    // skin tones and joined sequences, flags and keycaps.
    static QList<std::pair<int, int>> emojiSpans(const QString &content);
    // The first character of `name` upper-cased, "?" when it is empty.
    static QString avatarLetter(const QString &name);
    // The author as shown: the name, else the e-mail.
    static QString authorLabel(const ChatMessage &m);
    // Everything the bubble paints, as one text for assistive technology.
    static QString accessibleText(const ChatMessage &m, const QString &currentUserId, const QString &separator);

    static Layout layout(const ChatMessage &m, const QString &currentUserId, const QString &separator, int width,
                         const QFont &base);
    // Paints `m` with `layout` at `origin`; `hovered` adds the faint highlight.
    static void paint(QPainter *p, const QPoint &origin, const ChatMessage &m, const Layout &layout, const QFont &base,
                      bool hovered);
    // The font for emoji: colour glyphs at `pixelSize`, the base font's for anything the colour font
    // lacks. Only for emoji: the colour font also carries plain spaces and digits (the bases of keycaps),
    // so text set in it spreads out. Mixed text takes the base font with `emojiSpans` in this one.
    static QFont emojiFont(const QFont &base, int pixelSize);
};
