/*
 * Sends REST requests over one shared QNetworkAccessManager and awaits each reply as a coroutine.
 * sendHttp and sendMultipartFile build a request through makeRequest, start it, and hand the reply
 * to finish. finish throws ApiException when no HTTP status arrived; otherwise it copies the
 * status, body and Content-Type into an HttpResponse. Each reply is held by a ReplyPtr, which
 * deletes it later from the event loop. The manager is created on first use and torn down by a
 * post routine while the application still exists; small helpers build URLs from pieces that are
 * already encoded.
 */
#include "core/Http.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <memory>

#include "core/Errors.h"

namespace {
// Deleter for ReplyPtr: it calls deleteLater() instead of deleting at once, so the reply is
// destroyed from the event loop. It ignores a null pointer.
struct DeleteLater
{
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// port() is -1 when the URL names no port, so only the host is shown; with port 8000 the result is
// "host:8000".
QString hostOf(const QUrl &url)
{
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

// Refused, host-not-found, timeout and closed-by-server get a fixed text naming the host. TLS,
// network-unreachable and every other code also append Qt's errorString(). A cancelled reply is
// reported as a timeout.
QString networkFailure(QNetworkReply *reply, const QUrl &url)
{
    const QString host = hostOf(url);
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused (%1)").arg(host);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found (%1)").arg(host);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Connection timed out (%1)").arg(host);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Connection closed by the server (%1)").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed (%1): %2").arg(host, reply->errorString());
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("Network unreachable (%1): %2").arg(host, reply->errorString());
    default:
        return QStringLiteral("Network error (%1): %2").arg(host, reply->errorString());
    }
}

QCoro::Task<HttpResponse> finish(ReplyPtr reply, QUrl url)
{
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status attribute means no HTTP answer arrived at all. Any status that did arrive,
    // 4xx and 5xx included, is returned for the caller to judge.
    if (!status.isValid())
        throw ApiException(networkFailure(reply.get(), url));
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.contentType = reply->rawHeader("Content-Type");
    co_return response;
}

QNetworkRequest makeRequest(const QUrl &url, const HttpHeaders &headers)
{
    QNetworkRequest request(url);
    // AlwaysNetwork bypasses the HTTP cache, so every call reaches the backend.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}
} // namespace

QString HttpResponse::text() const
{
    QByteArray type = contentType.trimmed();
    QByteArray charset;
    // The first ';'-separated part is the MIME type and later parts are parameters. For
    // `application/json; charset="utf-8"` the MIME type is application/json and the charset is
    // utf-8 once its quotes are stripped. If several charset parameters appear, the last one wins.
    const QList<QByteArray> params = type.split(';');
    const QByteArray mime = params.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray p = params.at(i).trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (charset.isEmpty())
        return mime == "application/json" ? QString::fromUtf8(body) : QString::fromLatin1(body);
    QStringDecoder decoder(charset.constData());
    // An unknown charset name falls back to Latin-1 instead of failing.
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    return decoder.decode(body);
}

namespace {
// Created by restNetworkManager() on first use and reset to null by releaseRestNetworkManager().
QNetworkAccessManager *g_restManager = nullptr;

// The manager's worker thread must stop while the application still exists: left running past it,
// the thread delivered its events into a half-destroyed application and crashed the process at exit.
// Replies still in flight stay alive and reachable (their coroutines never resume); only the manager
// and its thread go.
void releaseRestNetworkManager()
{
    if (!g_restManager)
        return;
    static auto *inFlight = new QList<QNetworkReply *>;
    // Only the direct children are detached, so deleting the manager no longer deletes the replies
    // it parented.
    for (QNetworkReply *reply : g_restManager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly)) {
        reply->setParent(nullptr);
        inFlight->append(reply);
    }
    delete g_restManager;
    g_restManager = nullptr;
}
} // namespace

QNetworkAccessManager &restNetworkManager()
{
    if (!g_restManager) {
        g_restManager = new QNetworkAccessManager;
        // The manager does not delete replies on its own; each one is owned by the ReplyPtr of its
        // call.
        g_restManager->setAutoDeleteReplies(false);
        // Registered only once, inside the first-use branch; Qt runs post routines while the
        // application object is being destroyed.
        qAddPostRoutine(releaseRestNetworkManager);
    }
    return *g_restManager;
}

QCoro::Task<HttpResponse> sendHttp(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body)
{
    QNetworkAccessManager &nam = restNetworkManager();
    const QNetworkRequest request = makeRequest(url, headers);
    ReplyPtr reply;
    // GET and POST use the dedicated calls, and DELETE does only when it has no body. Everything
    // else goes through sendCustomRequest, including a DELETE with a body. The comparison is
    // case-sensitive, so "get" also takes the custom path.
    if (method == "GET")
        reply.reset(nam.get(request));
    else if (method == "POST")
        reply.reset(nam.post(request, body));
    else if (method == "DELETE" && body.isEmpty())
        reply.reset(nam.deleteResource(request));
    else
        reply.reset(nam.sendCustomRequest(request, method, body));
    co_return co_await finish(std::move(reply), url);
}

QCoro::Task<HttpResponse> sendMultipartFile(QUrl url, HttpHeaders headers, QString fieldName, QString filePath)
{
    auto file = std::make_unique<QFile>(filePath);
    // The file is opened before any request is built, so an unreadable file fails without network
    // traffic.
    if (!file->open(QIODevice::ReadOnly))
        throw ApiException(QStringLiteral("Cannot read file %1: %2").arg(filePath, file->errorString()));

    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    QString fileName = QFileInfo(filePath).fileName();
    // A quote becomes %22, and CR and LF are dropped, so the name cannot end the quoted filename
    // parameter or the header line. For example, a"b.png is sent as a%22b.png.
    fileName.replace(QLatin1Char('"'), QLatin1String("%22")).replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QString());
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(fieldName, fileName).toUtf8());
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setBodyDevice(file.get());
    // Ownership passes from the unique_ptr to the Qt parent chain: the file belongs to the
    // multipart, and the multipart then belongs to the reply.
    file->setParent(multipart.get());
    file.release();
    multipart->append(part);

    const QNetworkRequest request = makeRequest(url, headers);
    ReplyPtr reply(restNetworkManager().post(request, multipart.get()));
    multipart->setParent(reply.get());   // lives as long as the upload
    multipart.release();
    co_return co_await finish(std::move(reply), url);
}

QUrl joinUrl(const QString &base, const QString &pathAndQuery)
{
    // Plain concatenation: a base ending in '/' joined to a path starting with '/' gives a double
    // slash.
    return QUrl(base + pathAndQuery, QUrl::TolerantMode);
}

QString pathSegment(const QString &id)
{
    // No characters are excluded from encoding, so '/' is escaped too, and "a/b" becomes the
    // single segment "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool isLoopbackHost(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
