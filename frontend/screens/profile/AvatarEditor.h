#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class AvatarSquare;
class QPushButton;

// The avatar block of the profile pages: the picture square, below it a centred "Upload" text
// button (and, when asked for, a "Remove" one in the error colour), then a divider. The page
// decides what the buttons do, what the square shows and when the buttons are shown.
class AvatarEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSide = 96;

    explicit AvatarEditor(bool withRemove, QWidget *parent = nullptr);

    AvatarSquare *avatar() const { return m_avatar; }
    QPushButton *uploadButton() const { return m_upload; }
    QPushButton *removeButton() const { return m_remove; }   // nullptr without one

    // While a picture is being changed neither button can be pressed.
    void setUploading(bool uploading);

    // Asks the platform's file picker for a picture; none when nothing was chosen. The picker is
    // parented to the window of `page`, so it still closes normally if the page goes away meanwhile.
    static QCoro::Task<std::optional<QString>> pickPicture(QWidget *page, QString title);

Q_SIGNALS:
    void uploadClicked();
    void removeClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    AvatarSquare *m_avatar;
    QPushButton *m_upload;
    QPushButton *m_remove = nullptr;
};
