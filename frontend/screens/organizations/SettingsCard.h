#pragma once

#include <QString>

class QFrame;
class QVBoxLayout;

namespace settings_card {

// A card of the settings tabs: its title (title style, bold) and, when given, a grey line under it;
// the caller fills `body`.
QFrame *card(const QString &title, const QString &subtitle, QVBoxLayout **body);

} // namespace settings_card
