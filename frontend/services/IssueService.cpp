/*
 * Issue, comment, subtask, attachment and label calls over the inherited ApiService helpers. Paths
 * come from issuePath or literal strings, with each id passed through pathSegment. List answers go
 * through readList and must be arrays, a record created by post must be present, and other answers
 * go straight to the model's fromJson. Only the issue list builds a query string, encoded by
 * queryComponent. The attachment upload does not use the JSON helpers: it sends multipart itself,
 * checks the status and reads the record from the answer or from its "data" member.
 */
#include "services/IssueService.h"

#include "core/Errors.h"
#include "core/JsonRead.h"

namespace {
// A payload that is not an array goes to json_read::typeError under `what`; the elements become
// records in server order.
template<typename Record>
QList<Record> readList(const Json &payload, const char *what)
{
    if (!payload.is_array())
        json_read::typeError(what, "an array", payload);
    QList<Record> out;
    out.reserve(qsizetype(payload.size()));
    for (const Json &e : payload)
        out.append(Record::fromJson(e));
    return out;
}

// A POST answered with an empty body has no record to read.
const Json &createdObject(const std::optional<Json> &payload, const char *what)
{
    // post yields no value for an empty body, and that case raises FormatError naming the record,
    // e.g. "expected the new comment". The returned reference points into `payload`, so callers
    // read it while the optional still lives.
    if (!payload)
        throw FormatError(QStringLiteral("FormatException: expected the new %1 but the answer is empty")
                              .arg(QString::fromLatin1(what)));
    return *payload;
}

// A URL query component: UTF-8, every byte other than ASCII letters, digits and "-._~"
// percent-encoded, a space written as "+".
QString queryComponent(const QString &text)
{
    // The second argument keeps the space out of the encoding so that it can become "+" next. A
    // literal "+" is still encoded as %2B, so the two never mix. Example: "ui bug+x" gives
    // "ui+bug%2Bx".
    QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral(" "));
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

QString queryString(const QList<QPair<QString, QString>> &pairs)
{
    // Pairs keep the order they were appended in; an empty list gives an empty string.
    QStringList parts;
    for (const auto &[key, value] : pairs)
        parts << queryComponent(key) + QLatin1Char('=') + queryComponent(value);
    return parts.join(QLatin1Char('&'));
}

QString issuePath(const QString &issueId, const char *sub = nullptr)
{
    // Example: issuePath(id, "move") gives "/issues/<segment>/move/", always ending in a slash.
    QString path = QStringLiteral("/issues/%1/").arg(pathSegment(issueId));
    if (sub)
        path += QLatin1String(sub) + QLatin1Char('/');
    return path;
}

// The upload's failure message: the answer's "error", else "message", else a fixed text.
QString uploadFailure(const Json &body)
{
    // Only a JSON object is searched. "error" wins over "message", and a key holding null counts
    // as absent.
    if (body.is_object()) {
        for (const char *key : {"error", "message"}) {
            const auto it = body.find(key);
            if (it != body.end() && !it->is_null())
                return jsonToText(*it);
        }
    }
    return QStringLiteral("Upload failed");
}
} // namespace

QCoro::Task<QList<Issue>> IssueService::getIssues(QString projectId, int page, std::optional<QString> priority,
                                                  std::optional<QString> search,
                                                  std::optional<QString> status) const
{
    // Keys go in a fixed order: status, priority, search, page, page_size. Example: page 2 with
    // only search "ui bug" gives "/projects/<segment>/issues/?search=ui+bug&page=2&page_size=25".
    QList<QPair<QString, QString>> query;
    if (status)
        query.append({QStringLiteral("status"), *status});
    if (priority)
        query.append({QStringLiteral("priority"), *priority});
    if (search)
        query.append({QStringLiteral("search"), *search});
    query.append({QStringLiteral("page"), QString::number(page)});
    query.append({QStringLiteral("page_size"), QString::number(pageSize)});
    const QString path =
        QStringLiteral("/projects/%1/issues/?").arg(pathSegment(projectId)) + queryString(query);
    const Json payload = co_await get(path);
    co_return readList<Issue>(payload, "issues");
}

QCoro::Task<Issue> IssueService::getIssue(QString issueId) const
{
    const QString path = issuePath(issueId);
    const Json payload = co_await get(path);
    // Single-record answers go straight to fromJson with no shape check here.
    co_return Issue::fromJson(payload);
}

QCoro::Task<Issue> IssueService::createIssue(QString projectId, QString title, QString description,
                                             QString priority, std::optional<QStringList> labelIds) const
{
    const QString path = QStringLiteral("/projects/%1/issues/").arg(pathSegment(projectId));
    // title, description and priority are always sent, even when empty.
    Json body{{"title", toStd(title)}, {"description", toStd(description)}, {"priority", toStd(priority)}};
    if (labelIds) {
        Json ids = Json::array();
        for (const QString &id : *labelIds)
            ids.push_back(toStd(id));
        body["label_ids"] = std::move(ids);
    }
    const std::optional<Json> payload = co_await post(path, body);
    co_return Issue::fromJson(createdObject(payload, "issue"));
}

QCoro::Task<Issue> IssueService::updateIssue(QString issueId, Json fields) const
{
    const QString path = issuePath(issueId);
    const Json payload = co_await patch(path, std::move(fields));
    co_return Issue::fromJson(payload);
}

QCoro::Task<void> IssueService::deleteIssue(QString issueId) const
{
    const QString path = issuePath(issueId);
    co_await del(path);
}

QCoro::Task<void> IssueService::moveIssue(QString issueId, QString toColumn) const
{
    const QString path = issuePath(issueId, "move");
    // Position 0 puts the issue first in the column; the answer is not used.
    const Json body{{"to_column", toStd(toColumn)}, {"position", 0}};
    const std::optional<Json> ignored = co_await post(path, body);
    Q_UNUSED(ignored);
}

QCoro::Task<QList<IssueComment>> IssueService::getComments(QString issueId) const
{
    const QString path = issuePath(issueId, "comments");
    const Json payload = co_await get(path);
    co_return readList<IssueComment>(payload, "comments");
}

QCoro::Task<IssueComment> IssueService::addComment(QString issueId, QString body) const
{
    const QString path = issuePath(issueId, "comments");
    const Json request{{"body", toStd(body)}};
    const std::optional<Json> payload = co_await post(path, request);
    co_return IssueComment::fromJson(createdObject(payload, "comment"));
}

QCoro::Task<IssueComment> IssueService::updateComment(QString commentId, QString body) const
{
    const QString path = QStringLiteral("/comments/%1/").arg(pathSegment(commentId));
    const Json request{{"body", toStd(body)}};
    const Json payload = co_await patch(path, request);
    co_return IssueComment::fromJson(payload);
}

QCoro::Task<void> IssueService::deleteComment(QString commentId) const
{
    const QString path = QStringLiteral("/comments/%1/").arg(pathSegment(commentId));
    co_await del(path);
}

QCoro::Task<QList<Subtask>> IssueService::getSubtasks(QString issueId) const
{
    const QString path = issuePath(issueId, "subtasks");
    const Json payload = co_await get(path);
    co_return readList<Subtask>(payload, "subtasks");
}

QCoro::Task<Subtask> IssueService::createSubtask(QString issueId, QString title) const
{
    const QString path = issuePath(issueId, "subtasks");
    const Json request{{"title", toStd(title)}};
    const std::optional<Json> payload = co_await post(path, request);
    co_return Subtask::fromJson(createdObject(payload, "subtask"));
}

QCoro::Task<Subtask> IssueService::updateSubtask(QString subtaskId, Json fields) const
{
    const QString path = QStringLiteral("/subtasks/%1/").arg(pathSegment(subtaskId));
    const Json payload = co_await patch(path, std::move(fields));
    co_return Subtask::fromJson(payload);
}

QCoro::Task<void> IssueService::deleteSubtask(QString subtaskId) const
{
    const QString path = QStringLiteral("/subtasks/%1/").arg(pathSegment(subtaskId));
    co_await del(path);
}

QCoro::Task<QList<Attachment>> IssueService::getAttachments(QString issueId) const
{
    const QString path = issuePath(issueId, "attachments");
    const Json payload = co_await get(path);
    co_return readList<Attachment>(payload, "attachments");
}

QCoro::Task<Attachment> IssueService::uploadAttachment(QString issueId, QString filePath) const
{
    // The context is taken once, so the headers and the URL are built from the same Context.
    const Context ctx = context();
    // The shared header rule refuses to send without a token; the upload keeps only the session
    // and organization headers, since the body is multipart rather than JSON.
    const HttpHeaders shared = co_await headersFor(ctx);
    HttpHeaders headers;
    // The match ignores case, so "content-type" is dropped too; every other shared header is kept
    // in order.
    for (const auto &header : shared)
        if (header.first.compare("Content-Type", Qt::CaseInsensitive) != 0)
            headers.append(header);
    const QUrl url = joinUrl(ctx.baseUrl, issuePath(issueId, "attachments"));
    const QString field = QStringLiteral("file");
    const HttpResponse response = co_await sendMultipartFile(url, headers, field, filePath);

    // The body is parsed before the status is checked, so an answer that is not JSON surfaces as
    // the parse error whatever its status. A JSON failure answer gives the ApiException from
    // uploadFailure.
    const Json body = parseJson(response.text().toUtf8());
    if (response.status != 201)
        throw ApiException(uploadFailure(body));
    if (!body.is_object())
        json_read::typeError("attachment answer", "an object", body);
    // A record wrapped as {"data": {...}} is unwrapped; a missing or null "data" means the body
    // itself is the record.
    const auto data = body.find("data");
    if (data != body.end() && !data->is_null())
        co_return Attachment::fromJson(*data);
    co_return Attachment::fromJson(body);
}

QCoro::Task<QList<Label>> IssueService::getLabels() const
{
    const QString path = QStringLiteral("/labels/");
    const Json payload = co_await get(path);
    co_return readList<Label>(payload, "labels");
}
