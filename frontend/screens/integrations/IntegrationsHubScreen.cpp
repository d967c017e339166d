/*
 * Shows an organisation's webhook subscriptions as cards and lets the user create or delete
 * webhooks and inspect a webhook's recent deliveries. Each request runs on a copy of the screen's
 * IntegrationService inside a detached coroutine, and every coroutine checks a QPointer to the
 * screen after each await, since the screen may be gone by then. Loads are tracked by tickets in
 * m_load, so only the newest load's result is applied; rebuild then shows the load state, an empty
 * state or the card list. Successful creates and deletes end with a fresh load, and palette
 * changes trigger a queued rebuild because card colours are baked in when built.
 */
#include "screens/integrations/IntegrationsHubScreen.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/FilterChip.h"
#include "widgets/FlowLayout.h"
#include "widgets/FormDialog.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/Pill.h"
#include "widgets/ScreenLayout.h"
#include "widgets/SnackBar.h"

namespace {
// Prefix passed with every webhook load so a failed detached load is reported with this context.
const QString kLoadContext = QStringLiteral("Load webhooks error: ");
// Shown both inside the create dialog and as a snack bar when the URL fails isValidWebhookUrl.
const QString kBadUrl = QStringLiteral("Please enter a valid URL starting with http:// or https://");
// Used for secondary text: descriptions and creation dates.
constexpr QRgb kGrey = 0xFF9E9E9E;

// A status glyph: drawn, and named for assistive technology since it is the only sign of the state.
QLabel *statusIcon(const QString &iconName, QRgb color, int size, const QString &meaning, qreal dpr)
{
    auto *icon = new QLabel;
    icon->setPixmap(icons::pixmap(iconName, QColor(color), size, dpr));
    icon->setFixedSize(size, size);
    icon->setAccessibleName(meaning);
    icon->setToolTip(meaning);
    return icon;
}

QLabel *plainLabel(const QString &text, const QString &style)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// Lets a snack bar from a dialog appear on the window beneath it, falling back to the widget
// itself when it has no parent.
QWidget *parentOrSelf(QWidget *w) { return w->parentWidget() ? w->parentWidget() : w; }
} // namespace

IntegrationsHubScreen::IntegrationsHubScreen(QString organizationId, QWidget *parent)
    : QWidget(parent), m_organizationId(organizationId), _service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("IntegrationsHubScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(20);
    auto *create = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New Webhook"), [this] { startCreate(); });
    create->setPrimary(true);
    outer->addWidget(new AdaptivePageHeader(QStringLiteral("Integrations"),
                                            QStringLiteral("Manage webhook subscriptions for external integrations"),
                                            {create}));
    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    // Rebuilding before the load starts gives the body its first content right away.
    rebuild();
    detach(_loadWebhooks(), kLoadContext);
}

void IntegrationsHubScreen::setOrganizationId(QString organizationId)
{
    // The same id does nothing, so repeated calls do not start duplicate loads.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    // The field must change before the reload, because _loadWebhooks copies _service and uses
    // whatever id it holds at that moment.
    _service.organizationId = organizationId;
    detach(_loadWebhooks(), kLoadContext);
}

void IntegrationsHubScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &IntegrationsHubScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

bool IntegrationsHubScreen::isValidWebhookUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

QString IntegrationsHubScreen::deliverySummary(const WebhookDelivery &delivery)
{
    // A missing response code shows as "-": status "failed", no code and 3 attempts give "Status:
    // failed | Code: - | Attempts: 3". The two-string arg fills %1 and %2, then the next arg fills
    // %3.
    const QString code = delivery.responseStatusCode ? QString::number(*delivery.responseStatusCode) : QStringLiteral("-");
    return QStringLiteral("Status: %1 | Code: %2 | Attempts: %3").arg(delivery.status, code).arg(delivery.attemptCount);
}

QString IntegrationsHubScreen::datePart(const QString &dateTime)
{
    // Returns everything before the first 'T', so an ISO date-time yields its date part; a string
    // without 'T' comes back whole.
    return dateTime.section(QLatin1Char('T'), 0, 0);
}

QCoro::Task<void> IntegrationsHubScreen::_loadWebhooks()
{
    QPointer<IntegrationsHubScreen> guard(this);
    // Each load takes a new ticket; a load that finishes after a newer one began is dropped at the
    // isCurrent check.
    const int ticket = m_load.begin();
    rebuild();
    // The request uses a copy taken now, so an organisation change during the await does not
    // affect this call.
    const IntegrationService service = _service;
    auto outcome = co_await attempt(service.getWebhooks());
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // On failure the previous list is kept, and only the error is recorded through finish.
    if (outcome)
        m_webhooks = *outcome;
    m_load.finish(ticket, outcome.error);
    rebuild();
}

void IntegrationsHubScreen::startCreate()
{
    detach(_createWebhook(), QStringLiteral("Create webhook: "));
}

void IntegrationsHubScreen::rebuild()
{
    // When showState fills the body from m_load's state, the early return leaves it alone; its
    // retry action starts a fresh load.
    if (m_body->showState(m_load, QStringLiteral("Failed to load integrations"),
                          [this] { detach(_loadWebhooks(), kLoadContext); }))
        return;
    if (m_webhooks.isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("webhook"), QStringLiteral("No webhooks configured"),
                                          QStringLiteral("Add webhooks to integrate with external services"),
                                          QStringLiteral("Create Webhook"), [this] { startCreate(); }));
        return;
    }
    m_body->setContent(buildList());
}

QWidget *IntegrationsHubScreen::buildList() const
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->setSpacing(12);
    // Cards follow the order the service returned.
    for (const WebhookSubscription &w : m_webhooks)
        layout->addWidget(_buildWebhookCard(w));
    layout->addStretch();
    return screen_layout::scrollPage(page);
}

QWidget *IntegrationsHubScreen::_buildWebhookCard(const WebhookSubscription &webhook) const
{
    const ThemeData &t = ThemeData::current();
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("WebhookCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 12, 14);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(webhook.isActive
                       ? statusIcon(QStringLiteral("check_circle"), kActiveColor, 22, QStringLiteral("Active"), devicePixelRatioF())
                       : statusIcon(QStringLiteral("pause_circle"), kPausedColor, 22, QStringLiteral("Paused"), devicePixelRatioF()));
    auto *url = plainLabel(webhook.url, QStringLiteral("font-weight: 600; font-size: 15px; color: %1;").arg(t.onSurface.name()));
    url->setObjectName(QStringLiteral("WebhookUrl"));
    // The Ignored horizontal policy stops a long URL from widening the card; the tooltip carries
    // the full address.
    url->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    url->setToolTip(webhook.url);
    top->addWidget(url, 1);
    // The card builder is const, but the buttons start non-const coroutines; the QPointer makes a
    // click after the screen is gone do nothing.
    QPointer<IntegrationsHubScreen> self(const_cast<IntegrationsHubScreen *>(this));
    auto *history = new IconButton(QStringLiteral("history"), QStringLiteral("View deliveries"));
    history->setAccessibleDescription(webhook.url);
    // The connection's context is the card, so it ends with the card; the webhook is captured by
    // value and outlives a later reload of m_webhooks.
    QObject::connect(history, &QToolButton::clicked, card, [self, webhook] {
        if (self)
            detach(self->_viewDeliveries(webhook), QStringLiteral("Webhook deliveries: "));
    });
    top->addWidget(history);
    // A red bin: a plain icon button, since the shared one draws in the theme's text colour. The card
    // is built anew when the palette changes.
    auto *remove = new QToolButton;
    remove->setProperty("variant", QStringLiteral("icon"));
    remove->setIcon(icons::icon(QStringLiteral("delete"), QColor(kFailedColor), 20));
    remove->setIconSize(QSize(20, 20));
    remove->setFixedSize(34, 34);
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(QStringLiteral("Delete"));
    remove->setAccessibleName(QStringLiteral("Delete"));
    remove->setAccessibleDescription(webhook.url);
    QObject::connect(remove, &QToolButton::clicked, card, [self, webhook] {
        if (self)
            detach(self->_deleteWebhook(webhook), QStringLiteral("Delete webhook: "));
    });
    top->addWidget(remove);
    layout->addLayout(top);

    if (!webhook.description.isEmpty()) {
        auto *description = plainLabel(webhook.description, QStringLiteral("font-size: 12px; color: %1;").arg(QColor(kGrey).name()));
        description->setWordWrap(true);
        layout->addWidget(description);
    }
    if (!webhook.events.isEmpty()) {
        auto *tags = new QWidget;
        // Event names wrap across lines as pills with 6 px spacing.
        auto *flow = new FlowLayout(6, tags);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const QString &event : webhook.events) {
            flow->addWidget(new Pill(event, [] {
                const ThemeData &theme = ThemeData::current();
                QColor fill = theme.primary;
                fill.setAlphaF(0.12);
                // Primary-coloured text on a 12 %-alpha primary fill, read from the theme each
                // time the lambda runs.
                return std::pair<QColor, QColor>(theme.primary, fill);
            }));
        }
        layout->addWidget(tags);
    }
    layout->addWidget(plainLabel(QStringLiteral("Created: ") + datePart(webhook.createdAt),
                                 QStringLiteral("font-size: 12px; color: %1;").arg(QColor(kGrey).name())));
    return card;
}

QCoro::Task<void> IntegrationsHubScreen::_createWebhook()
{
    QPointer<IntegrationsHubScreen> guard(this);
    // Only one create dialog at a time: a second request brings the open one to the front.
    if (m_createDialog) {
        m_createDialog->raise();
        m_createDialog->activateWindow();
        co_return;
    }
    QPointer<FormDialog> dialog =
        new FormDialog(this, QStringLiteral("CreateWebhookDialog"), QStringLiteral("Create Webhook"), QStringLiteral("Create"));
    // d is the raw pointer for wiring; dialog is the guarded one checked after the dialog closes.
    FormDialog *d = dialog;
    m_createDialog = d;
    d->setFixedWidth(500);

    auto *fields = new QWidget;
    auto *form = new QVBoxLayout(fields);
    form->setContentsMargins(0, 0, 4, 0);
    form->setSpacing(8);
    // Each field gets a caption with a buddy and an accessible name matching the label.
    auto addField = [form](const QString &label, const QString &hint) {
        auto *caption = profile_layout::fieldLabel(label);
        auto *field = new QLineEdit;
        field->setAccessibleName(label);
        field->setPlaceholderText(hint);
        caption->setBuddy(field);
        form->addWidget(caption);
        form->addWidget(field);
        return field;
    };
    QLineEdit *url = addField(QStringLiteral("Webhook URL"), QStringLiteral("https://..."));
    url->setMaxLength(2048);
    url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    QLineEdit *description = addField(QStringLiteral("Description (optional)"), QString());
    description->setMaxLength(500);
    QLineEdit *secret = addField(QStringLiteral("Secret (optional)"), QString());
    // The secret is masked and hinted as sensitive so input methods do not predict or store it.
    secret->setEchoMode(QLineEdit::Password);
    secret->setMaxLength(256);
    secret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase);
    form->addSpacing(4);
    form->addWidget(screen_layout::styledLabel(QStringLiteral("Events"), "titleSmall"));
    auto *chips = new QWidget;
    auto *flow = new FlowLayout(8, chips);
    flow->setContentsMargins(0, 0, 0, 0);
    // The events in the order the user chose them.
    auto selected = std::make_shared<QStringList>();
    for (const QString &name : webhookEventNames()) {
        auto *chip = new FilterChip(name);
        // The shared list is owned jointly by each chip's handler and the confirm handler, so it
        // lives as long as the dialog's widgets; toggling off removes every copy of the name.
        QObject::connect(chip, &QAbstractButton::toggled, chip, [selected, name](bool on) {
            if (on)
                selected->append(name);
            else
                selected->removeAll(name);
        });
        flow->addWidget(chip);
    }
    form->addWidget(chips);
    form->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setWidget(fields);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(360);
    scroll->setMaximumHeight(520);
    d->body()->addWidget(scroll);

    // What keeps the dialog from going on, said in the dialog itself so nothing typed is lost.
    auto *problem = new QLabel;
    problem->setObjectName(QStringLiteral("CreateWebhookProblem"));
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(kFailedColor).name()));
    problem->hide();
    d->body()->addWidget(problem);

    const IntegrationService service = _service;
    // Validation runs before any request: missing URL and events are checked first, then the URL's
    // form; failures leave the dialog open with its text intact.
    QObject::connect(d, &FormDialog::confirmRequested, d, [d, url, description, secret, selected, problem, service] {
        const QString address = url->text().trimmed();
        QString missing;
        if (address.isEmpty() && selected->isEmpty())
            missing = QStringLiteral("Enter the webhook URL and select at least one event.");
        else if (address.isEmpty())
            missing = QStringLiteral("Enter the webhook URL.");
        else if (selected->isEmpty())
            missing = QStringLiteral("Select at least one event.");
        if (!missing.isEmpty()) {
            problem->setText(missing);
            problem->show();
            // Focus moves to the URL only when it is the missing part, so a missing event
            // selection leaves focus where it is.
            if (address.isEmpty())
                url->setFocus();
            return;
        }
        if (!isValidWebhookUrl(address)) {
            problem->setText(kBadUrl);
            problem->show();
            showSnackBar(parentOrSelf(d), kBadUrl, SnackTone::error);
            url->setFocus();
            return;
        }
        problem->hide();
        const QString secretText = secret->text().trimmed();
        std::optional<QString> secretValue;
        // A blank or whitespace-only secret is sent as no secret.
        if (!secretText.isEmpty())
            secretValue = secretText;
        // The dialog is marked busy until the request ends; on failure it is cleared again below.
        d->setBusy(true);
        // The coroutine takes everything as parameters rather than captures, so the values live in
        // its own frame after this handler returns.
        detach([](IntegrationService s, QString text, QStringList events, std::optional<QString> key, QString target,
                  QPointer<FormDialog> dlg) -> QCoro::Task<void> {
            auto outcome = co_await attempt(s.createWebhook(text, events, key, target));
            // The dialog may have been closed during the request; then nothing more happens here.
            if (!dlg)
                co_return;
            if (outcome) {
                // Accepting ends openDialog with Accepted, which leads to the success snack bar
                // and reload below.
                dlg->accept();
                co_return;
            }
            // The dialog stays open with what was typed, so the user can correct it.
            dlg->setBusy(false);
            showSnackBar(parentOrSelf(dlg), QStringLiteral("Failed: ") + outcome.error, SnackTone::error);
        }(service, description->text().trimmed(), *selected, secretValue, address, QPointer<FormDialog>(d)),
               QStringLiteral("Create webhook: "));
    });

    url->setFocus();
    const int result = co_await openDialog(d);
    if (dialog)
        dialog->deleteLater();   // the typed secret goes with it
    // Closing without success, or losing the screen, ends here with no reload.
    if (!guard || result != QDialog::Accepted)
        co_return;
    showSnackBar(this, QStringLiteral("Webhook created successfully"), SnackTone::success);
    co_await _loadWebhooks();
}

QCoro::Task<void> IntegrationsHubScreen::_deleteWebhook(WebhookSubscription webhook)
{
    QPointer<IntegrationsHubScreen> guard(this);
    const std::optional<bool> confirmed =
        co_await showAdaptiveConfirmDialog(this, QStringLiteral("Delete Webhook"),
                                           QStringLiteral("Are you sure you want to delete this webhook?"),
                                           QStringLiteral("Delete"));
    // A dismissed dialog (no value) counts as not confirmed.
    if (!guard || !confirmed.value_or(false))
        co_return;
    const IntegrationService service = _service;
    auto outcome = co_await attempt(service.deleteWebhook(webhook.id));
    // The screen is checked again after the request before touching it.
    if (!guard)
        co_return;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Failed: ") + outcome.error, SnackTone::error);
        co_return;
    }
    showSnackBar(this, QStringLiteral("Webhook deleted"), SnackTone::success);
    co_await _loadWebhooks();
}

QCoro::Task<void> IntegrationsHubScreen::_viewDeliveries(WebhookSubscription webhook)
{
    QPointer<IntegrationsHubScreen> guard(this);
    const IntegrationService service = _service;
    // Deliveries are fetched before the dialog opens, so it shows results at once or a failure
    // line.
    auto outcome = co_await attempt(service.getDeliveries(webhook.id));
    if (!guard)
        co_return;

    // Parented to the top-level window so the modal dialog centres over the whole window.
    QPointer<QDialog> dialog = new QDialog(window());
    QDialog *d = dialog;
    d->setObjectName(QStringLiteral("WebhookDeliveriesDialog"));
    const QString title = QStringLiteral("Deliveries - ") + webhook.url;
    d->setWindowTitle(title);
    d->setModal(true);
    auto *outer = new QVBoxLayout(d);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(14);
    auto *heading = plainLabel(title, QStringLiteral("font-weight: 600; font-size: 17px;"));
    heading->setObjectName(QStringLiteral("DialogTitle"));
    heading->setWordWrap(true);
    heading->setMaximumWidth(600);
    outer->addWidget(heading);

    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Three states: failed request, no deliveries, or rows separated by dividers, with no divider
    // before the first row.
    if (!outcome) {
        rows->addWidget(plainLabel(QStringLiteral("Failed to load deliveries"), QString()), 0, Qt::AlignCenter);
    } else if (outcome->isEmpty()) {
        rows->addWidget(plainLabel(QStringLiteral("No deliveries"), QString()), 0, Qt::AlignCenter);
    } else {
        for (int i = 0; i < outcome->size(); ++i) {
            if (i > 0)
                rows->addWidget(screen_layout::divider());
            rows->addWidget(buildDeliveryRow(outcome->at(i)));
        }
        rows->addStretch();
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("DeliveryList"));
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A fixed 600 by 400 area keeps the dialog the same size however many deliveries there are.
    scroll->setFixedSize(600, 400);
    outer->addWidget(scroll);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setProperty("variant", QStringLiteral("text"));
    // Close accepts the dialog, which ends the openDialog await below.
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::accept);
    actions->addWidget(close);
    outer->addLayout(actions);

    co_await openDialog(d);
    // Deleted only if still alive; Qt may already have destroyed it with its parent window.
    if (dialog)
        dialog->deleteLater();
}

QWidget *IntegrationsHubScreen::buildDeliveryRow(const WebhookDelivery &delivery) const
{
    const ThemeData &t = ThemeData::current();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("DeliveryRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(12);
    const qreal dpr = devicePixelRatioF();
    // Only "success" and "failed" are matched exactly; any other status, including a
    // differently-cased one, shows as pending.
    if (delivery.status == QLatin1String("success"))
        layout->addWidget(statusIcon(QStringLiteral("check_circle"), kActiveColor, 20, QStringLiteral("Succeeded"), dpr));
    else if (delivery.status == QLatin1String("failed"))
        layout->addWidget(statusIcon(QStringLiteral("error"), kFailedColor, 20, QStringLiteral("Failed"), dpr));
    else
        layout->addWidget(statusIcon(QStringLiteral("schedule"), kPendingColor, 20, QStringLiteral("Pending"), dpr));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(delivery.eventType, QStringLiteral("font-weight: 500; color: %1;").arg(t.onSurface.name())));
    auto *summary = plainLabel(deliverySummary(delivery), QStringLiteral("font-size: 12px; color: %1;").arg(t.onSurfaceVariant.name()));
    summary->setObjectName(QStringLiteral("DeliverySummary"));
    texts->addWidget(summary);
    layout->addLayout(texts, 1);
    // The date is aligned to the top so it stays level with the event type when the texts wrap.
    layout->addWidget(plainLabel(datePart(delivery.createdAt), QStringLiteral("font-size: 11px; color: %1;").arg(QColor(kGrey).name())),
                      0, Qt::AlignTop);
    return row;
}
