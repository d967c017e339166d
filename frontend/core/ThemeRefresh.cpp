/*
 * Stores one process-wide handler in a function-local static. setHandler replaces it, and
 * refreshTheme calls it only when it is non-empty.
 */
#include "core/ThemeRefresh.h"

namespace theme_refresh {

namespace {
std::function<void()> &handler()
{
    static std::function<void()> h;
    return h;
}
} // namespace

void setHandler(std::function<void()> h)
{
    handler() = std::move(h);
}

void refreshTheme()
{
    if (handler())
        handler()();
}

} // namespace theme_refresh
