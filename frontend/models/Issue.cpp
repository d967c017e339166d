/*
 * Turns issue-related server objects into models, then maps status and priority codes to labels,
 * colours and icons through two constexpr tables. A linear search returns the matching row or
 * null. Each accessor picks its own fallback for an unknown code: the status label echoes the
 * code, the priority label is an empty optional, and the selector label reads "Medium". Adding a
 * status or priority means adding one table row, and values() lists the rows in table order.
 */
#include "models/Issue.h"

#include "core/JsonRead.h"

Issue Issue::fromJson(const Json &json)
{
    json_read::requireObject(json, "issue");
    Issue i;
    i.id = json_read::string(json, "id");
    i.title = json_read::string(json, "title");
    i.description = json_read::string(json, "description");
    // The current member values are passed as fallbacks, so the struct's defaults apply when the
    // payload gives none.
    i.status = json_read::string(json, "status", i.status);
    i.priority = json_read::string(json, "priority", i.priority);
    json_read::checkInteger(json, "position");
    json_read::checkString(json, "assigned_to");
    i.assignedToName = json_read::optString(json, "assigned_to_name");
    json_read::checkString(json, "created_by");
    i.createdByName = json_read::string(json, "created_by_name");
    // A non-object element goes to typeError with the key "labels" instead of reaching
    // Label::fromJson.
    for (const Json &label : json_read::array(json, "labels")) {
        if (!label.is_object())
            json_read::typeError("labels", "a list of objects", label);
        i.labels.append(Label::fromJson(label));
    }
    i.createdAt = json_read::string(json, "created_at");
    json_read::checkString(json, "updated_at");
    return i;
}

IssueComment IssueComment::fromJson(const Json &json)
{
    json_read::requireObject(json, "comment");
    IssueComment c;
    c.id = json_read::string(json, "id");
    c.body = json_read::string(json, "body");
    c.author = json_read::string(json, "author");
    c.authorName = json_read::string(json, "author_name");
    json_read::checkString(json, "author_email");
    c.authorAvatarUrl = json_read::optString(json, "author_avatar_url");
    c.createdAt = json_read::string(json, "created_at");
    c.updatedAt = json_read::optString(json, "updated_at");
    return c;
}

Subtask Subtask::fromJson(const Json &json)
{
    json_read::requireObject(json, "subtask");
    Subtask s;
    s.id = json_read::string(json, "id");
    s.title = json_read::string(json, "title");
    s.isCompleted = json_read::boolean(json, "is_completed");
    s.position = json_read::integer(json, "position");
    s.createdAt = json_read::string(json, "created_at");
    return s;
}

Attachment Attachment::fromJson(const Json &json)
{
    json_read::requireObject(json, "attachment");
    Attachment a;
    // The id, the uploader fields and the creation time are type-checked only.
    json_read::checkString(json, "id");
    a.filename = json_read::string(json, "filename");
    a.fileSize = json_read::integer(json, "file_size");
    a.contentType = json_read::string(json, "content_type");
    json_read::checkString(json, "uploaded_by");
    json_read::checkString(json, "uploaded_by_name");
    json_read::checkString(json, "created_at");
    a.fileUrl = json_read::optString(json, "file_url");
    return a;
}

namespace {
constexpr QRgb grey = 0xFF9E9E9E;
constexpr QRgb blue = 0xFF2196F3;
constexpr QRgb orange = 0xFFFF9800;
constexpr QRgb deepOrange = 0xFFFF5722;
constexpr QRgb green = 0xFF4CAF50;
constexpr QRgb red = 0xFFF44336;

struct StatusEntry
{
    const char *value;
    const char *label;
    QRgb color;
};
// Row order is the order that values() returns.
constexpr StatusEntry statuses[] = {
    {"todo", "To Do", grey},
    {"in_progress", "In Progress", blue},
    {"review", "Review", orange},
    {"done", "Done", green},
    {"blocked", "Blocked", red},
};

struct PriorityEntry
{
    const char *value;
    const char *label;
    QRgb marker;
    const char *icon;
    QRgb dot;
};
// Each row holds a code, a label, a marker colour, an icon name, and the dot colour that dotColor
// returns.
constexpr PriorityEntry priorities[] = {
    {"low", "Low", 0xFF9CA3AF, "arrow_downward", blue},
    {"medium", "Medium", 0xFF3B82F6, "arrow_forward", orange},
    {"high", "High", 0xFFF59E0B, "arrow_upward", deepOrange},
    {"critical", "Critical", 0xFFEF4444, "priority_high", red},
};

// A linear scan with an exact, case-sensitive comparison against each Latin-1 code, returning null
// when nothing matches. N is deduced from the array, so adding a row needs no count update.
template<typename Entry, std::size_t N>
const Entry *find(const Entry (&table)[N], const QString &value)
{
    for (const Entry &e : table)
        if (value == QLatin1String(e.value))
            return &e;
    return nullptr;
}
} // namespace

namespace issue_status {
QStringList values()
{
    QStringList out;
    for (const StatusEntry &e : statuses)
        out << QString::fromLatin1(e.value);
    return out;
}

QString label(const QString &status)
{
    const StatusEntry *e = find(statuses, status);
    // An unknown status is shown as its raw code.
    return e ? QString::fromLatin1(e->label) : status;
}

QRgb color(const QString &status)
{
    const StatusEntry *e = find(statuses, status);
    // An unknown status is drawn grey.
    return e ? e->color : grey;
}
} // namespace issue_status

namespace issue_priority {
QStringList values()
{
    QStringList out;
    for (const PriorityEntry &e : priorities)
        out << QString::fromLatin1(e.value);
    return out;
}

// Returns an empty optional for an unknown priority, so callers can tell it apart from a real
// label.
std::optional<QString> label(const QString &priority)
{
    const PriorityEntry *e = find(priorities, priority);
    if (!e)
        return std::nullopt;
    return QString::fromLatin1(e->label);
}

QRgb markerColor(const QString &priority)
{
    const PriorityEntry *e = find(priorities, priority);
    // Unknown priorities get the same marker colour as "low".
    return e ? e->marker : 0xFF9CA3AF;
}

QString directionIcon(const QString &priority)
{
    const PriorityEntry *e = find(priorities, priority);
    // Falls back to the icon of "medium".
    return QString::fromLatin1(e ? e->icon : "arrow_forward");
}

// An unknown value is shown by the selector as "Medium".
QRgb dotColor(const QString &priority)
{
    const PriorityEntry *e = find(priorities, priority);
    return e ? e->dot : orange;
}

QString selectorLabel(const QString &priority)
{
    const PriorityEntry *e = find(priorities, priority);
    return QString::fromLatin1(e ? e->label : "Medium");
}
} // namespace issue_priority
