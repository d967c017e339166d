#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse
{
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // The body decoded by the Content-Type charset: JSON without one is UTF-8, anything else Latin-1.
    QString text() const;
};

// The one long-lived manager every REST call shares (GUI thread only).
QNetworkAccessManager &restNetworkManager();

// Sends one request and waits for its answer. A failure without an HTTP answer (refused,
// unreachable, TLS) throws ApiException whose message names the cause; any HTTP status is returned.
QCoro::Task<HttpResponse> sendHttp(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {});

// Multipart form upload of one file part; the file name is the last segment of `filePath` and the
// part's type application/octet-stream. Throws ApiException when the file cannot be read.
QCoro::Task<HttpResponse> sendMultipartFile(QUrl url, HttpHeaders headers, QString fieldName, QString filePath);

// `base` followed directly by `pathAndQuery`, which the caller has already encoded.
QUrl joinUrl(const QString &base, const QString &pathAndQuery);
// An identifier as one percent-encoded path segment.
QString pathSegment(const QString &id);
// A query value percent-encoded (form rules: space as %20, reserved characters escaped).
QString queryValue(const QString &value);
// True when the URL's host is a loopback address (or "localhost").
bool isLoopbackHost(const QUrl &url);
