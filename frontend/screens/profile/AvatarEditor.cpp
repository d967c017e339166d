/*
 * Builds the profile pages' avatar block and keeps its buttons in step with the theme and with
 * uploads. The constructor lays out the square, the text buttons and a divider, then paints the
 * icons once; applyTheme runs again on every palette change. The page calls setUploading around
 * each picture change. pickPicture is static, so a page can ask for a file without going through a
 * block instance.
 */
#include "screens/profile/AvatarEditor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "platform/Platform.h"
#include "screens/profile/AvatarSquare.h"
#include "screens/profile/ProfileFields.h"
#include "widgets/Icons.h"
#include "widgets/ScreenLayout.h"

namespace {
// Makes a flat button styled through its "variant" property; auto-default is off, so gaining focus
// does not make it the button that Enter presses.
QPushButton *textButton(const QString &label)
{
    auto *button = new QPushButton(label);
    button->setProperty("variant", QStringLiteral("text"));
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}
} // namespace

AvatarEditor::AvatarEditor(bool withRemove, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AvatarBlock"));
    auto *block = new QVBoxLayout(this);
    block->setContentsMargins(0, 0, 0, 24);
    block->setSpacing(12);
    m_avatar = new AvatarSquare(kSide);
    block->addWidget(m_avatar, 0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_upload = textButton(QStringLiteral("Upload"));
    connect(m_upload, &QPushButton::clicked, this, &AvatarEditor::uploadClicked);
    buttons->addStretch();
    buttons->addWidget(m_upload);
    // Without the Remove button m_remove stays null, which is why setUploading and applyTheme
    // check it before use.
    if (withRemove) {
        m_remove = textButton(QStringLiteral("Remove"));
        m_remove->setObjectName(QStringLiteral("RemoveAvatarButton"));
        connect(m_remove, &QPushButton::clicked, this, &AvatarEditor::removeClicked);
        buttons->addWidget(m_remove);
    }
    // Stretches on both sides keep the one or two buttons centred under the square.
    buttons->addStretch();
    block->addLayout(buttons);
    block->addSpacing(12);
    block->addWidget(screen_layout::divider());
    applyTheme();
}

void AvatarEditor::setUploading(bool uploading)
{
    m_upload->setEnabled(!uploading);
    if (m_remove)
        m_remove->setEnabled(!uploading);
}

QCoro::Task<std::optional<QString>> AvatarEditor::pickPicture(QWidget *page, QString title)
{
    const QStringList filters = profile_fields::imageFileFilters();
    QWidget *const dialogParent = page->window();
    const std::optional<QString> picked = co_await Platform::filePicker()->pickFile(dialogParent, title, filters);
    // An empty path counts the same as a cancelled pick, so callers only ever receive a non-empty
    // path.
    if (!picked || picked->isEmpty())
        co_return std::nullopt;
    co_return picked;
}

void AvatarEditor::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    m_upload->setIcon(icons::icon(QStringLiteral("upload"), t.primary, 18));
    if (!m_remove)
        return;
    m_remove->setIcon(icons::icon(QStringLiteral("delete"), t.error, 18));
    // The disabled text colour is the error colour at 38 % opacity, so a Remove button switched
    // off by setUploading shows a dimmed error colour.
    QColor faded = t.error;
    faded.setAlphaF(0.38);
    m_remove->setStyleSheet(QStringLiteral("QPushButton#RemoveAvatarButton { color: %1; }"
                                           "QPushButton#RemoveAvatarButton:disabled { color: %2; }")
                                .arg(t.error.name(QColor::HexArgb), faded.name(QColor::HexArgb)));
}

void AvatarEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}
