#pragma once

#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/Json.h"
#include "models/Label.h"

struct Issue
{
    QString id;
    QString title;
    QString description;   // plain text or a Delta document as JSON text
    QString status = QStringLiteral("todo");
    QString priority = QStringLiteral("medium");
    std::optional<QString> assignedToName;
    QString createdByName;
    QList<Label> labels;
    QString createdAt;

    static Issue fromJson(const Json &json);
    friend bool operator==(const Issue &, const Issue &) = default;
};

struct IssueComment
{
    QString id;
    QString body;
    QString author;   // the author's user identifier
    QString authorName;
    std::optional<QString> authorAvatarUrl;
    QString createdAt;
    std::optional<QString> updatedAt;

    static IssueComment fromJson(const Json &json);

    // Changed after it was written: an update time that differs from the creation time.
    bool isEdited() const { return updatedAt && *updatedAt != createdAt; }
};

struct Subtask
{
    QString id;
    QString title;
    bool isCompleted = false;
    qint64 position = 0;
    QString createdAt;

    static Subtask fromJson(const Json &json);

    Subtask withCompleted(bool completed) const
    {
        Subtask copy = *this;
        copy.isCompleted = completed;
        return copy;
    }
};

struct Attachment
{
    QString filename;
    qint64 fileSize = 0;   // bytes
    QString contentType;
    std::optional<QString> fileUrl;   // without it the attachment cannot be opened

    static Attachment fromJson(const Json &json);
};

// Issue status values, their labels and badge colours. Unknown values are shown as themselves in grey.
namespace issue_status {
QStringList values();   // in the order menus and filters offer them
QString label(const QString &status);
QRgb color(const QString &status);
} // namespace issue_status

// Issue priority values. Lists and cards use the marker colours and direction icons; the detail
// view's selector uses the dot colours and shows an unknown value as "Medium".
namespace issue_priority {
QStringList values();   // in the order menus offer them
std::optional<QString> label(const QString &priority);   // none for an unknown value
QRgb markerColor(const QString &priority);
QString directionIcon(const QString &priority);   // Material icon name
QRgb dotColor(const QString &priority);
QString selectorLabel(const QString &priority);
} // namespace issue_priority
