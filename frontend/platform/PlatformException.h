#pragma once

#include <QString>
#include <stdexcept>

// A native service that this platform does not offer or that failed. Its text is the reason alone.
class PlatformException : public std::runtime_error
{
public:
    explicit PlatformException(const QString &reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString &message() const noexcept { return m_reason; }
    QString toString() const { return m_reason; }

private:
    QString m_reason;
};
