/*
 * Measures and paints one chat message row: layout turns a message, the current user's id, an
 * optional date-separator label, a width and a base font into a Layout of rectangles plus a shaped
 * content text, and paint draws that Layout at an origin without measuring again. A row takes one
 * of three forms: system (a centred italic line), deleted (avatar and a placeholder) or user
 * (header, optional reply quote, content, file box and wrapping reaction chips). Content is shaped
 * once with mentions semi-bold and emoji runs in a colour font, while mention colours are only
 * applied at paint. Two shared caches, bounded by size and cleared at application shutdown, keep
 * resolved emoji fonts and prepared chip texts. Static helpers format times, date separators, file
 * sizes and the row's accessible text.
 */
#include "screens/chat/MessageBubble.h"

#include <cmath>

#include <QCoreApplication>
#include <QDateTime>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QRegularExpression>
#include <QStaticText>
#include <QTextLayout>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

namespace {
constexpr int kGap = 10;           // avatar to column
constexpr int kLine = 4;           // between the column's parts
constexpr int kVerticalPad = 6;
// Height reserved at the top of a row that opens a new day.
constexpr int kSeparatorHeight = 28;
// Chip height; paint rounds chips with a 12 pixel radius, which makes them pills.
constexpr int kChipHeight = 24;
constexpr int kChipGap = 6;
constexpr int kReplyPad = 6;
constexpr int kFilePad = 8;

QFont withWeight(QFont f, int weight)
{
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont italic(QFont f)
{
    f.setItalic(true);
    return f;
}

QFont sized(QFont f, int pixelSize)
{
    f.setPixelSize(pixelSize);
    return f;
}

// Everything painted as a pictograph rather than as a letter or a symbol of text.
bool isPictograph(char32_t c)
{
    // Code points tested as whole ranges and single values; a hit starts a span in emojiSpans.
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF)
           || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2194 && c <= 0x21AA) || c == 0x00A9 || c == 0x00AE
           || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303D
           || c == 0x3297 || c == 0x3299;
}

// What continues an emoji: presentation selector, joiner, keycap mark, skin tones, tag characters.
bool continuesEmoji(char32_t c)
{
    return c == 0xFE0F || c == 0x200D || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// The content in the layout's font, with mentions semi-bold and emoji in the colour font, laid out
// at `width`; returns the height. Measuring and painting share it, so the height reserved is the
// height painted. Colours are no part of it (see `mentionColours`): a shaped layout stays valid
// across theme changes.
qreal layoutContent(QTextLayout &text, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    const auto emoji = MessageBubble::emojiSpans(text.text());
    QStringList emojiFamilies;
    if (!emoji.isEmpty()) {  // most messages have none: spare them resolving the fonts
        const QFont font = text.font();
        // Resolved at the content's pixel size, or 14 when the font is sized in points.
        emojiFamilies = MessageBubble::emojiFont(font, font.pixelSize() > 0 ? font.pixelSize() : 14).families();
    }
    for (const auto &[start, length] : emoji) {
        QTextCharFormat f;
        f.setFontFamilies(emojiFamilies);
        formats.append({start, length, f});
    }
    for (const auto &[start, length] : MessageBubble::mentionSpans(text.text())) {
        QTextCharFormat f;
        f.setFontWeight(600);
        formats.append({start, length, f});
    }
    text.setFormats(formats);
    text.beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = text.createLine();
        if (!line.isValid())
            break;
        // A zero or negative width still gives each line a width of 1, so the loop always ends.
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, y));
        // Lines stack from the top; the returned height is the sum of their heights.
        y += line.height();
    }
    text.endLayout();
    return y;
}

// The mentions in the primary colour on a faint tint, drawn over a laid-out content without
// shaping it again.
QList<QTextLayout::FormatRange> mentionColours(const QString &text)
{
    QList<QTextLayout::FormatRange> ranges;
    const ThemeData &theme = ThemeData::current();
    for (const auto &[start, length] : MessageBubble::mentionSpans(text)) {
        QTextCharFormat f;
        f.setForeground(theme.primary);
        QColor tint = theme.primary;
        // The tint is the primary colour at 10% opacity, behind the primary-coloured text.
        tint.setAlphaF(0.10);
        f.setBackground(tint);
        ranges.append({start, length, f});
    }
    return ranges;
}

// The content's font: the base font at its pixel size, 14 when it has none.
QFont contentFont(const QFont &base)
{
    return sized(base, base.pixelSize() > 0 ? base.pixelSize() : 14);
}

// Height of `text` wrapped at `width` in `font`.
int wrappedHeight(const QString &text, const QFont &font, int width)
{
    // Empty text still reserves one line, so the row never collapses.
    if (text.isEmpty())
        return QFontMetrics(font).height();
    // The very tall box keeps the measure from being clipped; the flags wrap like the content's
    // own option, at words or anywhere.
    const QRect r = QFontMetrics(font).boundingRect(QRect(0, 0, qMax(1, width), 100000),
                                                    Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    return r.height();
}

// A reaction's emoji as its chip shows it: its advance (with the space after it) and its shaped text.
// Measuring a colour emoji decodes its bitmap each time it is asked, and a room repeats a few
// reactions on many messages: each emoji is measured and shaped once per font.
struct ChipEmoji
{
    int advance = 0;
    QStaticText text;
};

// A cache of font-bound texts, let go before the application takes its fonts down.
template<typename T>
QHash<QString, T> &fontCache()
{
    // One cache per value type; the post routine is registered once, on the first call, and runs
    // when the application object is destroyed.
    static QHash<QString, T> cache;
    static const bool registered = (qAddPostRoutine([] { fontCache<T>().clear(); }), true);
    Q_UNUSED(registered);
    return cache;
}

const ChipEmoji &chipEmoji(const QString &emoji, const QFont &font)
{
    QHash<QString, ChipEmoji> &cache = fontCache<ChipEmoji>();
    // The font key and the emoji are joined with a newline, so the same emoji in two fonts gets
    // two entries.
    const QString key = font.key() + QLatin1Char('\n') + emoji;
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= 512)   // the emoji come from other users: keep the cache bounded
            cache.clear();
        ChipEmoji chip;
        // The advance includes the trailing space, so the count is drawn one space after the
        // emoji.
        chip.advance = QFontMetrics(font).horizontalAdvance(emoji + QLatin1Char(' '));
        chip.text.setText(emoji);
        chip.text.setTextFormat(Qt::PlainText);
        chip.text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Prepared with the chip font so drawStaticText does not lay the emoji out again at each
        // paint.
        chip.text.prepare(QTransform(), font);
        it = cache.insert(key, chip);
    }
    return *it;
}

QString chipText(const MessageBubble::ReactionGroup &g)
{
    // The emoji, a space and the count; a group with count 3 reads as its emoji followed by " 3".
    return g.emoji + QLatin1Char(' ') + QString::number(g.count);
}

QColor withAlpha(QColor c, qreal a)
{
    c.setAlphaF(a);
    return c;
}

QColor muted()
{
    return ThemeData::current().onSurfaceVariant;
}
} // namespace

QStringList MessageBubble::quickReactions()
{
    // Built once on first use; every call returns the same sixteen entries in the same order.
    static const QStringList list = {
        QString::fromUtf8("\U0001F44D"), QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\U0001F602"),
        QString::fromUtf8("\U0001F389"), QString::fromUtf8("\U0001F440"), QString::fromUtf8("\U0001F64F"),
        QString::fromUtf8("\U0001F525"), QString::fromUtf8("\U0001F680"), QString::fromUtf8("\u2705"),
        QString::fromUtf8("\u274C"),     QString::fromUtf8("\U0001F4AF"), QString::fromUtf8("\U0001F914"),
        QString::fromUtf8("\U0001F44E"), QString::fromUtf8("\U0001F60D"), QString::fromUtf8("\U0001F622"),
        QString::fromUtf8("\U0001F621")};
    return list;
}

QList<MessageBubble::ReactionGroup> MessageBubble::_buildReactions(const QList<ChatReaction> &reactions,
                                                                   const QString &currentUserId)
{
    // Groups keep the order in which each emoji first appears: reactions A by u1, B by u2, A by
    // the current user give A with count 2 marked own, then B with count 1.
    QList<ReactionGroup> groups;
    for (const ChatReaction &r : reactions) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const ReactionGroup &g) { return g.emoji == r.emoji; });
        if (it == groups.end()) {
            groups.append({r.emoji, 0, false});
            // Re-pointed after append, since appending may move the list's storage.
            it = groups.end() - 1;
        }
        ++it->count;
        if (r.user == currentUserId)
            it->own = true;
    }
    return groups;
}

QString MessageBubble::_formatFileSize(qint64 bytes)
{
    // Binary thresholds with one decimal: 1023 gives "1023 B", 1536 gives "1.5 KB", 1048576 gives
    // "1.0 MB"; larger sizes stay in MB.
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

namespace {
QDateTime parseTimestamp(const QString &timestamp)
{
    // Timestamps with milliseconds are tried first, then the plain ISO form; an unreadable one
    // stays invalid.
    QDateTime t = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(timestamp, Qt::ISODate);
    return t;
}
} // namespace

QString MessageBubble::_formatTime(const QString &timestamp)
{
    const QDateTime t = parseTimestamp(timestamp);
    // An unreadable timestamp gives an empty string, which callers use to skip the time.
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
}

QDate MessageBubble::localDate(const QString &timestamp)
{
    const QDateTime t = parseTimestamp(timestamp);
    return t.isValid() ? t.toLocalTime().date() : QDate();
}

QString MessageBubble::_formatDateSeparator(const QDate &date)
{
    const QDateTime now = QDateTime::currentDateTime();
    // "Today" and "Yesterday" are judged against the local clock; other days get the English month
    // name, the unpadded day and the year padded to four digits.
    if (date == now.date())
        return QStringLiteral("Today");
    if (date == now.addSecs(-24 * 3600).date())
        return QStringLiteral("Yesterday");
    return QLocale(QLocale::English).monthName(date.month()) + QLatin1Char(' ') + QString::number(date.day())
           + QStringLiteral(", ") + QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
}

QList<std::pair<int, int>> MessageBubble::mentionSpans(const QString &content)
{
    // The span starts at the @ and covers the word after it: "hi @ada!" gives start 3, length 4.
    static const QRegularExpression pattern(QStringLiteral("@(\\w+)"), QRegularExpression::UseUnicodePropertiesOption);
    QList<std::pair<int, int>> spans;
    auto it = pattern.globalMatch(content);
    while (it.hasNext()) {
        const auto match = it.next();
        spans.append({int(match.capturedStart()), int(match.capturedLength())});
    }
    return spans;
}

QList<std::pair<int, int>> MessageBubble::emojiSpans(const QString &content)
{
    QList<std::pair<int, int>> spans;
    const int n = int(content.size());
    auto codeAt = [&](int i, int *length) -> char32_t {
        // A surrogate pair is decoded as one code point of length 2; a lone surrogate is taken as
        // one unit.
        if (content[i].isHighSurrogate() && i + 1 < n && content[i + 1].isLowSurrogate()) {
            *length = 2;
            return QChar::surrogateToUcs4(content[i], content[i + 1]);
        }
        *length = 1;
        return content[i].unicode();
    };
    int i = 0;
    while (i < n) {
        int length = 1;
        const char32_t c = codeAt(i, &length);
        int end = -1;
        if (isPictograph(c)) {
            end = i + length;
        } else if ((c >= '0' && c <= '9') || c == '#' || c == '*') {
            int j = i + 1;
            if (j < n && content[j].unicode() == 0xFE0F)
                ++j;
            if (j < n && content[j].unicode() == 0x20E3)
                end = j + 1;
        }
        if (end < 0) {
            i += length;
            continue;
        }
        // The span grows over every continuing code point; after a joiner the pictograph it joins
        // is absorbed as well.
        while (end < n) {
            int next = 1;
            const char32_t d = codeAt(end, &next);
            if (!continuesEmoji(d))
                break;
            end += next;
            if (d == 0x200D && end < n) {
                const char32_t joined = codeAt(end, &next);
                if (isPictograph(joined))
                    end += next;
            }
        }
        // A span that starts where the previous one ended is merged into it: two surrogate-pair
        // emoji at 0 and 2 become one span (0, 4).
        if (!spans.isEmpty() && spans.last().first + spans.last().second == i)
            spans.last().second = end - spans.last().first;
        else
            spans.append({i, end - i});
        i = end;
    }
    return spans;
}

QString MessageBubble::avatarLetter(const QString &name)
{
    // An empty name gives "?"; a first character stored as a surrogate pair is kept whole.
    return name.isEmpty() ? QStringLiteral("?") : name.left(name.at(0).isHighSurrogate() ? 2 : 1).toUpper();
}

QString MessageBubble::authorLabel(const ChatMessage &m)
{
    return m.authorName.isEmpty() ? m.authorEmail : m.authorName;
}

QString MessageBubble::accessibleText(const ChatMessage &m, const QString &currentUserId, const QString &separator)
{
    // Parts are joined with ", "; a user message reads separator, author, time, "(edited)",
    // "pinned", reply, content, file, then one entry per reaction group.
    QStringList parts;
    if (!separator.isEmpty())
        parts << separator;
    if (m.isSystem()) {
        parts << m.content;
        return parts.join(QStringLiteral(", "));
    }
    if (m.isDeleted) {
        parts << m.authorName << QStringLiteral("This message was deleted");
        return parts.join(QStringLiteral(", "));
    }
    parts << authorLabel(m);
    const QString time = _formatTime(m.createdAt);
    if (!time.isEmpty())
        parts << time;
    if (m.isEdited)
        parts << QStringLiteral("(edited)");
    if (m.isPinned)
        parts << QStringLiteral("pinned");
    if (m.replyToPreview)
        parts << QStringLiteral("reply to ") + m.replyAuthorName() + QStringLiteral(": ") + m.replyContent();
    parts << m.content;
    if (m.isFile()) {
        QString file = m.fileName.isEmpty() ? QStringLiteral("Attachment") : m.fileName;
        if (m.fileSize > 0)
            file += QLatin1Char(' ') + _formatFileSize(m.fileSize);
        parts << file;
    }
    for (const ReactionGroup &g : _buildReactions(m.reactions, currentUserId))
        parts << chipText(g) + (g.own ? QStringLiteral(" (yours)") : QString());
    return parts.join(QStringLiteral(", "));
}

QFont MessageBubble::emojiFont(const QFont &base, int pixelSize)
{
    // Resolving the family goes through the font database; the history asks for every row it
    // lays out or paints with reactions or emoji, so the answer is kept per base font and size.
    QHash<QString, QFont> &resolved = fontCache<QFont>();
    // Keyed by font and pixel size; the cache is emptied when it reaches 64 entries.
    const QString key = base.key() + QLatin1Char('/') + QString::number(pixelSize);
    if (const auto it = resolved.constFind(key); it != resolved.constEnd())
        return *it;
    QFont f = sized(base, pixelSize);
    // The resolved family, not the requested one: a family list skips a name that is only an alias
    // ("Sans Serif"), which would leave the colour font as the only real entry.
    f.setFamilies({QStringLiteral("Noto Color Emoji"), QFontInfo(f).family()});
    if (resolved.size() >= 64)
        resolved.clear();
    resolved.insert(key, f);
    return f;
}

MessageBubble::Layout MessageBubble::layout(const ChatMessage &m, const QString &currentUserId,
                                            const QString &separator, int width, const QFont &base)
{
    Layout l;
    l.width = width;
    l.separator = separator;
    int y = 0;
    if (!separator.isEmpty()) {
        // The separator spans the width between side paddings; the message itself starts below it.
        l.separatorRect = QRect(kSidePadding, 0, width - 2 * kSidePadding, kSeparatorHeight);
        y = kSeparatorHeight;
    }
    // bodyRect starts here, so the hover fill never covers the separator.
    const int top = y;
    y += kVerticalPad;
    const QFontMetrics fm(base);
    if (m.isSystem()) {
        l.form = Layout::Form::system;
        const int h = wrappedHeight(m.content, italic(base), width - 2 * kSidePadding);
        l.contentRect = QRect(kSidePadding, y, width - 2 * kSidePadding, h);
        y += h;
    } else {
        l.avatarRect = QRect(kSidePadding, y + 2, kAvatarSize, kAvatarSize);
        const int x = kSidePadding + kAvatarSize + kGap;
        // The text column is at least 40 pixels wide even in a very narrow view.
        const int columnWidth = qMax(40, width - x - kSidePadding);
        if (m.isDeleted) {
            l.form = Layout::Form::deleted;
            // A deleted row is at least as tall as the avatar, whatever the font.
            l.contentRect = QRect(x, y + 2, columnWidth, qMax(kAvatarSize, fm.height()));
            y += qMax(kAvatarSize, fm.height()) + 2;
        } else {
            l.form = Layout::Form::user;
            const int headerHeight = QFontMetrics(withWeight(base, 600)).height();
            l.headerRect = QRect(x, y, columnWidth, headerHeight);
            y += headerHeight + kLine;
            if (m.replyToPreview) {
                // Two lines (author and preview) plus padding, and at most 420 pixels wide.
                const int h = 2 * fm.height() + 2 * kReplyPad;
                l.replyRect = QRect(x, y, qMin(columnWidth, 420), h);
                y += h + kLine;
            }
            if (!m.content.isEmpty()) {
                // Shaped once here and drawn as it is: shaping again at each paint costs as much
                // as this measure (colour emoji above all, whose bitmaps are decoded to be measured).
                l.content = std::make_shared<QTextLayout>(m.content, contentFont(base));
                // Rounded up so a fractional line height never cuts off the last line.
                const int h = int(std::ceil(layoutContent(*l.content, columnWidth)));
                l.contentRect = QRect(x, y, columnWidth, h);
                y += h + kLine;
            }
            if (m.isFile()) {
                const int h = fm.height() + 2 * kFilePad;
                // One line plus padding, and at most 320 pixels wide.
                l.fileRect = QRect(x, y, qMin(columnWidth, 320), h);
                y += h + kLine;
            }
            l.groups = _buildReactions(m.reactions, currentUserId);
            if (!l.groups.isEmpty()) {
                const QFont chipFont = emojiFont(base, 13);
                const QFontMetrics cm(sized(base, 13));
                int cx = x;
                int cy = y;
                for (const ReactionGroup &g : l.groups) {
                    // Emoji advance in the colour font plus the count in the plain 13 pixel font
                    // plus 16, matching the 8 pixel inset on each side in paint.
                    const int w = chipEmoji(g.emoji, chipFont).advance + cm.horizontalAdvance(QString::number(g.count)) + 16;
                    // A chip wraps only when it is not first on its row, so a chip wider than the
                    // column sits alone. With a 200 column and 90 wide chips: 0 and 96 fit, the
                    // third would end at 282 and starts a new row.
                    if (cx > x && cx + w > x + columnWidth) {
                        cx = x;
                        cy += kChipHeight + kChipGap;
                    }
                    l.chipRects.append(QRect(cx, cy, w, kChipHeight));
                    cx += w + kChipGap;
                }
                y = cy + kChipHeight + kLine;
            }
            // The row is never shorter than the avatar beside it.
            y = qMax(y, l.avatarRect.bottom() + 1);
        }
    }
    y += kVerticalPad;
    l.bodyRect = QRect(0, top, width, y - top);
    l.height = y;
    return l;
}

void MessageBubble::paint(QPainter *p, const QPoint &origin, const ChatMessage &m, const Layout &l, const QFont &base,
                          bool hovered)
{
    const ThemeData &theme = ThemeData::current();
    // Every return below restores the painter, so the translate and fonts never leak to the next
    // row.
    p->save();
    p->translate(origin);
    p->setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(base);

    if (!l.separator.isEmpty()) {
        const QRect r = l.separatorRect;
        const QFont f = withWeight(sized(base, 12), 600);
        // The label's width plus 24 pixels, so the two lines stop short of the text on both sides.
        const int textWidth = QFontMetrics(f).horizontalAdvance(l.separator) + 24;
        const int mid = r.center().y();
        p->setPen(QPen(theme.outlineVariant, 1));
        p->drawLine(r.left(), mid, r.center().x() - textWidth / 2, mid);
        p->drawLine(r.center().x() + textWidth / 2, mid, r.right(), mid);
        p->setFont(f);
        p->setPen(muted());
        p->drawText(r, Qt::AlignCenter, l.separator);
    }
    // Only user rows get a hover fill; system and deleted rows do not react.
    if (hovered && l.form == Layout::Form::user)
        p->fillRect(l.bodyRect, withAlpha(theme.onSurface, theme.dark ? 0.05 : 0.035));

    if (l.form == Layout::Form::system) {
        p->setFont(italic(base));
        p->setPen(muted());
        p->drawText(l.contentRect, Qt::AlignHCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere, m.content);
        p->restore();
        return;
    }

    // Avatar: the initial on the primary colour's tint.
    p->setPen(Qt::NoPen);
    p->setBrush(withAlpha(theme.primary, 0.15));
    p->drawRoundedRect(l.avatarRect, 8, 8);
    p->setPen(theme.primary);
    p->setFont(withWeight(base, 700));
    // The letter comes from authorName only; an empty name shows "?".
    p->drawText(l.avatarRect, Qt::AlignCenter, avatarLetter(m.authorName));

    if (l.form == Layout::Form::deleted) {
        p->setFont(italic(base));
        p->setPen(muted());
        p->drawText(l.contentRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("This message was deleted"));
        p->restore();
        return;
    }

    // Header: author, time, "(edited)", pin.
    {
        QRect r = l.headerRect;
        const QFont nameFont = withWeight(base, 600);
        const QFontMetrics nm(nameFont);
        // The name is elided to leave 120 pixels for the time, "(edited)" and the pin, but keeps
        // at least 20.
        const QString author = nm.elidedText(authorLabel(m), Qt::ElideRight, qMax(20, r.width() - 120));
        p->setFont(nameFont);
        p->setPen(theme.onSurface);
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, author);
        int x = r.left() + nm.horizontalAdvance(author) + 8;
        const QFont small = sized(base, 11);
        p->setFont(small);
        p->setPen(muted());
        const QString time = _formatTime(m.createdAt);
        p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, time);
        // The 6 pixel gap is only added when a time was drawn.
        x += QFontMetrics(small).horizontalAdvance(time) + (time.isEmpty() ? 0 : 6);
        if (m.isEdited) {
            const QFont f = italic(small);
            p->setFont(f);
            const QString edited = QStringLiteral("(edited)");
            p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, edited);
            x += QFontMetrics(f).horizontalAdvance(edited) + 6;
        }
        if (m.isPinned)
            p->drawPixmap(x, r.center().y() - 7, icons::pixmap(QStringLiteral("push_pin"), muted(), 14,
                                                             p->device() ? p->device()->devicePixelRatioF() : 1.0));
    }

    if (!l.replyRect.isNull()) {
        const QRect r = l.replyRect;
        p->fillRect(r, withAlpha(theme.primary, 0.06));
        p->fillRect(QRect(r.left(), r.top(), 2, r.height()), theme.primary);
        const QRect inner = r.adjusted(kReplyPad + 4, kReplyPad, -kReplyPad, -kReplyPad);
        const QFont nameFont = withWeight(base, 600);
        p->setFont(nameFont);
        p->setPen(theme.primary);
        p->drawText(QRect(inner.left(), inner.top(), inner.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(nameFont).elidedText(m.replyAuthorName(), Qt::ElideRight, inner.width()));
        p->setFont(base);
        p->setPen(muted());
        QString preview = m.replyContent();
        // Line breaks become spaces so the preview stays on its one line.
        preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
        p->drawText(QRect(inner.left(), inner.top() + fm.height(), inner.width(), fm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(preview, Qt::ElideRight, inner.width()));
    }

    if (!l.contentRect.isNull()) {
        // The content with mentions drawn semi-bold in the primary colour on a faint tint; laid out
        // here only when the measured layout was let go.
        std::shared_ptr<QTextLayout> text = l.content;
        // The measured layout is reused unless it is missing or was shaped for other content; then
        // it is laid out again for this paint device.
        if (!text || text->text() != m.content) {
            text = std::make_shared<QTextLayout>(m.content, contentFont(base), p->device());
            layoutContent(*text, l.contentRect.width());
        }
        p->setPen(theme.onSurface);
        // Mention colours are drawn over the shaped text without shaping it again.
        text->draw(p, l.contentRect.topLeft(), mentionColours(m.content));
    }

    if (!l.fileRect.isNull()) {
        const QRect r = l.fileRect;
        p->setPen(QPen(theme.outlineVariant, 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        p->drawPixmap(r.left() + kFilePad, r.center().y() - 8, icons::pixmap(QStringLiteral("attach_file"), muted(), 16, dpr));
        int x = r.left() + kFilePad + 22;
        QFont nameFont = base;
        nameFont.setUnderline(true);
        p->setFont(nameFont);
        p->setPen(theme.primary);
        const QString size = m.fileSize > 0 ? _formatFileSize(m.fileSize) : QString();
        const QFontMetrics sm(sized(base, 11));
        const int sizeWidth = size.isEmpty() ? 0 : sm.horizontalAdvance(size) + 8;
        const QString name = m.fileName.isEmpty() ? QStringLiteral("Attachment") : m.fileName;
        // Elided in the middle so the file's ending stays visible; the width leaves room for the
        // size label.
        const QString shown = QFontMetrics(nameFont).elidedText(name, Qt::ElideMiddle, r.right() - kFilePad - x - sizeWidth);
        p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += QFontMetrics(nameFont).horizontalAdvance(shown) + 8;
        if (!size.isEmpty()) {
            p->setFont(sized(base, 11));
            p->setPen(muted());
            p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, size);
        }
    }

    // The emoji font is only resolved when the row has chips.
    const QFont chipFont = l.groups.isEmpty() ? QFont() : emojiFont(base, 13);
    const QFont countFont = sized(base, 13);
    // Both lists are checked, so a Layout with fewer rectangles than groups never reads past the
    // end.
    for (int i = 0; i < l.groups.size() && i < l.chipRects.size(); ++i) {
        const ReactionGroup &g = l.groups[i];
        const QRectF r = QRectF(l.chipRects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        if (g.own) {
            p->setPen(QPen(withAlpha(theme.primary, 0.40), 1));
            p->setBrush(withAlpha(theme.primary, 0.15));
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(theme.surfaceContainerHighest);
        }
        p->drawRoundedRect(r, 12, 12);
        p->setFont(chipFont);
        const ChipEmoji &emoji = chipEmoji(g.emoji, chipFont);
        const QRect textRect = l.chipRects[i].adjusted(8, 0, -8, 0);
        p->setPen(theme.onSurface);
        const QSizeF emojiSize = emoji.text.size();
        // The emoji is centred vertically using its prepared size, since its height can differ
        // from the count's.
        p->drawStaticText(QPointF(textRect.left(), textRect.top() + (textRect.height() - emojiSize.height()) / 2.0), emoji.text);
        const int emojiWidth = emoji.advance;
        p->setFont(countFont);
        p->setPen(g.own ? theme.primary : muted());
        // The count starts after the emoji's advance, which already includes the space.
        p->drawText(textRect.adjusted(emojiWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::number(g.count));
    }
    p->restore();
}
