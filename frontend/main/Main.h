#pragma once

#include <QCoroTask>

class QWidget;
class VelmoraAppState;

// The application's entry: initialises the Firebase core (a failure is only logged), then creates
// the root view inside `container`.
QCoro::Task<VelmoraAppState *> velmoraMain(QWidget *container);
