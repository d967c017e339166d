#pragma once

#include "core/Errors.h"

// A native service that this platform does not offer or that failed. Its text is the reason alone.
class PlatformException : public AppError
{
public:
    using AppError::AppError;
    QString toString() const override { return message(); }
};
