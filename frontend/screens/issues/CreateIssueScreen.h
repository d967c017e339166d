/*
 * Declares the issue creation page; its three coroutines are public, and the accessors expose each
 * input widget and the current form values for outside code to drive and inspect.
 */
#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include "models/Label.h"
#include "services/IssueService.h"

class AdaptiveActionButton;
class AdaptiveAppBar;
class ClickableCard;
class QComboBox;
class QLabel;
class QLineEdit;
class RichTextEditorWidget;

// The page that writes a new issue for a project: title, priority, labels and a formatted
// description. It closes with true once the issue exists; leaving it any other way gives no result.
class CreateIssueScreen : public QWidget
{
    Q_OBJECT
public:
    // kMaxWidth caps the form column's width in pixels, and kEditorMinHeight is the description
    // editor's minimum height.
    static constexpr int kMaxWidth = 860;
    static constexpr int kEditorMinHeight = 400;

    CreateIssueScreen(QString organizationId, QString projectId, QWidget *parent = nullptr);

    QCoro::Task<void> _loadLabels();
    QCoro::Task<void> _showLabelPicker();
    QCoro::Task<void> _handleCreate();

    bool isCreating() const { return m_creating; }
    QString priority() const { return m_priority; }
    QString description() const { return m_description; }
    const QList<Label> &availableLabels() const { return m_available; }
    const QList<Label> &selectedLabels() const { return m_selected; }
    QLineEdit *titleField() const { return m_title; }
    QComboBox *priorityBox() const { return m_priorityBox; }
    ClickableCard *labelsChip() const { return m_labelsChip; }
    RichTextEditorWidget *editor() const { return m_editor; }
    AdaptiveActionButton *createButton() const { return m_createButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setCreating(bool creating);
    void refreshLabels();
    void applyTheme();

    IssueService _service;
    QString m_projectId;
    // Always a priority value, not a label; it must be one of issue_priority::values() for the
    // combo to start with a selection.
    QString m_priority = QStringLiteral("medium");
    // The editor's Delta JSON, empty until the editor first reports a change.
    QString m_description;
    QList<Label> m_available;
    // A subset of m_available kept in that list's order; refreshLabels turns it into the chip
    // text.
    QList<Label> m_selected;
    // m_creating gates re-entry and the picker; m_focusedOnce limits the automatic title focus to
    // the first show.
    bool m_creating = false;
    bool m_focusedOnce = false;

    AdaptiveAppBar *m_appBar;
    AdaptiveActionButton *m_createButton;
    QLineEdit *m_title;
    QComboBox *m_priorityBox;
    ClickableCard *m_labelsChip;
    QLabel *m_labelsText;
    QWidget *m_editorHolder;
    RichTextEditorWidget *m_editor;
};
