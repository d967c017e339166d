#pragma once

#include <QStringList>

class QWidget;

// Named screens built with fixture data, for looking at them offscreen.
QStringList screenshotScreenNames();
QWidget *createScreenshotScreen(const QString &name);
