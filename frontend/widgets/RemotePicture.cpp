/*
 * Fetches a picture with a plain GET that sends no headers, and decodes the body only on a 200
 * answer; any other status or any thrown error gives back a null image.
 */
#include "widgets/RemotePicture.h"

#include <exception>

#include "core/Http.h"

QCoro::Task<QImage> fetchPicture(QUrl url)
{
    QImage image;
    try {
        const QByteArray method = QByteArrayLiteral("GET");
        const HttpHeaders noHeaders;
        const HttpResponse response = co_await sendHttp(method, url, noHeaders);
        if (response.status == 200)
            image.loadFromData(response.body);
    } catch (const std::exception &) {
        // Unreachable picture: the caller keeps what it shows instead.
    }
    co_return image;
}
