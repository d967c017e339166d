#pragma once

#include <QWidget>
#include <optional>

#include "screens/NavSection.h"

class QLabel;

// The page under which everything lives after sign-in. For now it names the signed-in state and
// the current section; the sidebar and section screens replace this body.
class DesktopShell : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopShell(std::optional<QString> initialSection = std::nullopt, QWidget *parent = nullptr);

    NavSection currentSection() const { return m_section; }
    std::optional<QString> initialSection() const { return m_initialSection; }

private:
    std::optional<QString> m_initialSection;
    NavSection m_section = NavSection::dashboard;
    QLabel *m_title;
};
