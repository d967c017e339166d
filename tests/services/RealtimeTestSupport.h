#pragma once

// Helpers shared by the realtime tests: event-stream text and a capture of the debug log.

#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <QStringList>

#include <cstring>

// One server-sent event block as the realtime database writes it.
inline QByteArray sse(const QByteArray &event, const QByteArray &data)
{
    return "event: " + event + "\ndata: " + data + "\n\n";
}

// Collects the lines written to the "velmora" debug log while it exists.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines;

    QStringList startingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category && std::strcmp(context.category, "velmora") == 0)
            s_current->lines << message;
        else if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    static inline LogCapture *s_current = nullptr;
};
