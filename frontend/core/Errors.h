#pragma once

#include <QString>
#include <exception>
#include <string>

// Base of every failure a service raises. `toString()` is the text form that screens show.
class AppError : public std::exception
{
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString &message() const noexcept { return m_message; }
    virtual QString toString() const = 0;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The general error: one message; shown as "Exception: " + message.
class ApiException : public AppError
{
public:
    using AppError::AppError;
    QString toString() const override { return QStringLiteral("Exception: ") + message(); }
};

// A JSON answer whose shape does not match the record being read. Fails the whole operation.
class FormatError : public ApiException
{
public:
    using ApiException::ApiException;
};

// The session is missing or was rejected by the backend.
class UnauthorizedException : public AppError
{
public:
    UnauthorizedException() : AppError(QStringLiteral("Unauthorized \u2013 please log in again")) {}
    QString toString() const override { return message(); }
};

// Text form of any caught failure, for messages built as prefix + error text.
QString errorText(const std::exception &e);
QString errorText(std::exception_ptr e);
