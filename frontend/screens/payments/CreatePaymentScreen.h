#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>
#include <optional>

#include "models/Payment.h"
#include "services/PaymentService.h"

class AdaptiveActionButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The page that records a payment: title, amount, date, optional category and description, and an
// optional receipt. It closes with true once the payment exists and its receipt is uploaded. When
// the upload fails after the payment was made, the page keeps that payment: "Create" then retries
// only the upload, and leaving the page still tells the list (paymentCreated) to reload.
class CreatePaymentScreen : public QWidget
{
    Q_OBJECT
public:
    // Receipts larger than this are refused before anything is sent.
    static constexpr qint64 kMaxReceiptBytes = 10 * 1024 * 1024;

    explicit CreatePaymentScreen(QString organizationId, QWidget *parent = nullptr);

    QCoro::Task<void> _loadCategories();
    QCoro::Task<void> _submit();
    QCoro::Task<void> _pickDate();
    QCoro::Task<void> _pickReceipt();
    void clearReceipt();
    void setPaymentDate(QDate date);
    void setCategory(std::optional<QString> categoryId);

    // "2025-03-05".
    static QString dateText(QDate date);
    // Why a file cannot be a receipt (too large, not a picture or PDF, unreadable); none when it can.
    static std::optional<QString> receiptProblem(const QString &path);
    // The request body for the current input; the amount is already validated.
    Json buildBody(double amount) const;

    bool isSubmitting() const { return m_submitting; }
    std::optional<QString> receiptPath() const { return m_receiptPath; }
    std::optional<Payment> createdPayment() const { return m_created; }
    const QList<PaymentCategory> &categories() const { return m_categories; }
    QLineEdit *titleField() const { return m_title; }
    QLineEdit *amountField() const { return m_amount; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPushButton *dateButton() const { return m_dateButton; }
    QPushButton *receiptButton() const { return m_receiptButton; }
    QComboBox *categoryBox() const { return m_categoryBox; }
    AdaptiveActionButton *createButton() const { return m_createButton; }

Q_SIGNALS:
    // The payment exists on the server (emitted once, before the receipt is uploaded).
    void paymentCreated();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setSubmitting(bool submitting);
    void refresh();
    void applyTheme();

    PaymentService _paymentService;
    QList<PaymentCategory> m_categories;
    std::optional<QString> m_categoryId;
    QDate m_date;
    std::optional<QString> m_receiptPath;
    QString m_receiptName;
    std::optional<Payment> m_created;
    bool m_submitting = false;
    bool m_focusedOnce = false;

    AdaptiveActionButton *m_createButton;
    QLineEdit *m_title;
    QLineEdit *m_amount;
    QLabel *m_amountPrefix;
    QPushButton *m_dateButton;
    QWidget *m_categoryField;
    QComboBox *m_categoryBox;
    QPlainTextEdit *m_description;
    QPushButton *m_receiptButton;
    QWidget *m_receiptLine;
    QLabel *m_receiptLineName;
    QLabel *m_savedNote;
};
