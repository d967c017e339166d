/*
 * Turns a caught exception into the text that screens show. An AppError or a PlatformException
 * supplies its own toString(); any other std::exception is shown as "Exception: " plus what().
 */
#include "core/Errors.h"

#include "platform/PlatformException.h"

QString errorText(const std::exception &e)
{
    if (auto *app = dynamic_cast<const AppError *>(&e))
        return app->toString();
    if (auto *platform = dynamic_cast<const PlatformException *>(&e))
        return platform->toString();
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e)
{
    try {
        // A null pointer skips the rethrow and gives an empty string. A thrown value that is not a
        // std::exception gets a fixed text.
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
    return {};
}
