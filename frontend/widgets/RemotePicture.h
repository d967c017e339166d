#pragma once

#include <QImage>
#include <QUrl>
#include <QCoroTask>

// A picture fetched without the session header: picture addresses are self-contained and may point
// at another host. A null image when the address does not answer 200 with an image, or not at all.
QCoro::Task<QImage> fetchPicture(QUrl url);
