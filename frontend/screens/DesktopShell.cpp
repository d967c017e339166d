#include "screens/DesktopShell.h"

#include <QLabel>
#include <QVBoxLayout>

DesktopShell::DesktopShell(std::optional<QString> initialSection, QWidget *parent)
    : QWidget(parent), m_initialSection(std::move(initialSection))
{
    setObjectName(QStringLiteral("DesktopShell"));
    if (m_initialSection)
        m_section = navSectionFromName(*m_initialSection);
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel(navSectionTitle(m_section), this);
    m_title->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setPixelSize(24);
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    auto *note = new QLabel(tr("Signed in"), this);
    note->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_title);
    layout->addWidget(note);
    layout->addStretch();
}
