#pragma once

#include <functional>

// Re-applying the theme from the interface settings is the root view's work. Screens ask for it
// here without knowing the root view, which installs the handler when it is created.
namespace theme_refresh {

void setHandler(std::function<void()> handler);
// Runs the installed handler; nothing when none is installed.
void refreshTheme();

} // namespace theme_refresh
