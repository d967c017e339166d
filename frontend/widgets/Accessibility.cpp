/*
 * Registers one QAccessible factory that gives ClickableCard and AdaptiveProgressIndicator objects
 * their own accessible interfaces, and joins description parts. Qt calls the factory with the
 * object's class name and then each base-class name, so subclasses reach these cases; any other
 * name returns null, leaving the object to Qt's other interfaces.
 */
#include "widgets/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ClickableCard.h"

namespace a11y {

namespace {

// A card that acts as one button: "press" clicks it, as Return and Space do.
class ClickableCardInterface : public QAccessibleWidget
{
public:
    explicit ClickableCardInterface(ClickableCard *card) : QAccessibleWidget(card, QAccessible::Button) {}

    // Without a name of its own a card is named by what it shows, as a web button is by its
    // content: the texts of its labels in order.
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // Only the Name of a card without an explicit name is built from its labels; every other
        // text passes through unchanged.
        if (t != QAccessible::Name || !text.isEmpty())
            return text;
        QStringList parts;
        // findChildren searches recursively, so nested labels count too. Labels "Inbox" and "3
        // new" give "Inbox, 3 new".
        for (QLabel *label : widget()->findChildren<QLabel *>()) {
            if (!label->isVisibleTo(widget()))
                continue;
            // The label's accessible name is read rather than its text, so a label with an
            // explicit name contributes that name.
            const QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
            const QString part = iface ? iface->text(QAccessible::Name).simplified() : QString();
            if (!part.isEmpty())
                parts << part;
        }
        return parts.join(QStringLiteral(", "));
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Focusable is forced on so assistive tools can move to the card.
        s.focusable = true;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // The press action is listed only while the card is enabled, and doAction checks again
        // because it may be called later.
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction()) {
            if (widget()->isEnabled())
                static_cast<ClickableCard *>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// A spinner: a progress indicator without a value, busy while it is shown.
class ProgressIndicatorInterface : public QAccessibleWidget
{
public:
    explicit ProgressIndicatorInterface(QWidget *w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // busy follows visibility, so a hidden spinner does not report work in progress.
        s.busy = widget()->isVisible();
        return s;
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // The qobject_cast guards against an object whose class name matches but whose type does not.
    if (className == QLatin1String("ClickableCard"))
        if (auto *card = qobject_cast<ClickableCard *>(object))
            return new ClickableCardInterface(card);
    if (className == QLatin1String("AdaptiveProgressIndicator"))
        if (auto *spinner = qobject_cast<AdaptiveProgressIndicator *>(object))
            return new ProgressIndicatorInterface(spinner);
    return nullptr;
}

} // namespace

void installInterfaces()
{
    // A static local is initialized once, so the factory is installed a single time however many
    // controls call this.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

QString joinDescription(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty())
            kept << part;
    // Empty parts are dropped, so {"", "muted"} gives "muted", and all-empty parts give an empty
    // string.
    return kept.join(QStringLiteral(", "));
}

} // namespace a11y
