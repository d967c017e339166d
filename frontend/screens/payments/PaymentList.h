#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include "models/Payment.h"

// The payments as a list model: one row per payment, in server order. Ten thousand payments are
// ten thousand rows of data, not ten thousand widgets.
class PaymentListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { SubtitleRole = Qt::UserRole + 1, AmountRole, StatusLabelRole, StatusColorRole, HasReceiptRole };

    using QAbstractListModel::QAbstractListModel;

    void setPayments(QList<Payment> payments);
    const QList<Payment> &payments() const { return m_payments; }
    const Payment &payment(int row) const { return m_payments.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // "Meals · 2025-03-05"; "Uncategorized" without a category.
    static QString subtitle(const Payment &p);

private:
    QList<Payment> m_payments;
};

// Paints a payment row: the tinted receipt tile, the title over category and date, the amount,
// the status label and a paper clip when a receipt is attached; a thin divider between rows.
class PaymentDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 64;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The list of payment rows; a click, Return, Enter or Space on a row asks for its details.
class PaymentListView : public QListView
{
    Q_OBJECT
public:
    explicit PaymentListView(PaymentListModel *model, QWidget *parent = nullptr);

Q_SIGNALS:
    void paymentActivated(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
