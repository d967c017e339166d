/*
 * Reads a board column from JSON and maps column names to issue statuses and colours through one
 * table of known names. A name outside the table gets a status derived from its text and no
 * colour.
 */
#include "models/Kanban.h"

#include "core/JsonRead.h"

KanbanColumn KanbanColumn::fromJson(const Json &json)
{
    json_read::requireObject(json, "column");
    KanbanColumn c;
    c.id = json_read::string(json, "id");
    c.name = json_read::string(json, "name");
    // "position" and "created_at" are type-checked but not kept.
    json_read::checkInteger(json, "position");
    json_read::checkString(json, "created_at");
    for (const Json &issue : json_read::array(json, "issues"))
        c.issues.append(Issue::fromJson(issue));
    return c;
}

namespace {
struct KnownColumn
{
    const char *name;
    const char *status;
    QRgb color;
};
// statusFor and colorFor share this table, so a known name's status and colour stay paired.
// Matching is exact and case-sensitive.
constexpr KnownColumn kKnownColumns[] = {
    {"Todo", "todo", 0xFF9CA3AF},   {"In Progress", "in_progress", 0xFF3B82F6}, {"Review", "review", 0xFFF59E0B},
    {"Done", "done", 0xFF10B981},   {"Blocked", "blocked", 0xFFEF4444},
};
} // namespace

QString KanbanColumn::statusFor(const QString &name)
{
    for (const KnownColumn &k : kKnownColumns)
        if (name == QLatin1String(k.name))
            return QString::fromLatin1(k.status);
    // Example: "In progress" misses "In Progress", then becomes "in_progress". Only U+0020 spaces
    // are replaced, so an inner tab stays.
    QString out = name.trimmed();
    for (QChar &c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
        else if (c == QLatin1Char(' '))
            c = QLatin1Char('_');
    }
    return out;
}

std::optional<QRgb> KanbanColumn::colorFor(const QString &name)
{
    for (const KnownColumn &k : kKnownColumns)
        if (name == QLatin1String(k.name))
            return k.color;
    return std::nullopt;
}
