/*
 * Audits a widget tree for accessibility problems in two passes, both collected into one Report.
 * audit() first walks the accessible-object tree from the root. It counts interfaces and controls,
 * lists each control's role and name, and flags controls with no name, enabled buttons with
 * neither a press nor a show-menu action, and pointing-hand widgets that are not controls. It then
 * renders each visible widget alone into a RecordingDevice, whose TextRecorder engine keeps the
 * drawn text and draws nothing. Every readable painted text that no accessible text under the
 * widget's speaker contains is flagged. Both recursions stop beyond depth 64.
 */
#include "AccessibilityAudit.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QSet>
#include <QTextItem>
#include <QWidget>

namespace a11y_audit {

namespace {

// A paint engine that keeps the text drawn through it and draws nothing.
class TextRecorder : public QPaintEngine
{
public:
    // Claims every feature, so QPainter hands calls straight to this engine; only drawTextItem
    // keeps anything.
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return QPaintEngine::User; }

    // Each drawn text run becomes one entry, so one widget can yield several strings.
    void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }

    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawRects(const QRectF *, int) override {}
    void drawRects(const QRect *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}

    QStringList texts;
};

class RecordingDevice : public QPaintDevice
{
public:
    // A zero-sized widget still gets a device of at least 1×1, e.g. QSize(0, 20) becomes (1, 20).
    explicit RecordingDevice(QSize size) : m_size(size.expandedTo(QSize(1, 1))) {}
    ~RecordingDevice() override = default;

    // The engine is mutable because this const method must return a non-const pointer to it.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        // Millimetres from pixels at 96 dpi: px × 25.4 / 96 = px × 254 / 960, so 960 px gives 254
        // mm.
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    mutable TextRecorder m_engine;
};

// What a person reads in a text: blanks folded, icon glyphs (private-use characters) removed. A text
// without a letter or digit (a "?" placeholder avatar, a separator dot) carries no value to expose.
QString readable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool meaningful = false;
    for (const QChar c : text) {
        // Surrogate halves are skipped one by one, so any character outside the Basic Multilingual
        // Plane disappears whole, as private-use icon glyphs do.
        if (c.category() == QChar::Other_PrivateUse || c.isSurrogate())
            continue;
        meaningful = meaningful || c.isLetterOrNumber();
        out.append(c);
    }
    // Blanks are folded only after filtering, e.g. an icon glyph, a space and then "Save" gives
    // "Save", while "?" or "·" gives an empty string.
    return meaningful ? out.simplified() : QString();
}

// The roles counted as controls; Slider, Dial, ButtonDropGrid and HotkeyField have no name in
// roleName and print as "Role N".
bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::HotkeyField:
        return true;
    default:
        return false;
    }
}

bool isButtonRole(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::ButtonMenu || role == QAccessible::ButtonDropDown
        || role == QAccessible::ButtonDropGrid;
}

QString roleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button: return QStringLiteral("Button");
    case QAccessible::CheckBox: return QStringLiteral("CheckBox");
    case QAccessible::RadioButton: return QStringLiteral("RadioButton");
    case QAccessible::ComboBox: return QStringLiteral("ComboBox");
    case QAccessible::EditableText: return QStringLiteral("EditableText");
    case QAccessible::SpinBox: return QStringLiteral("SpinBox");
    case QAccessible::Link: return QStringLiteral("Link");
    case QAccessible::PageTab: return QStringLiteral("PageTab");
    case QAccessible::MenuItem: return QStringLiteral("MenuItem");
    case QAccessible::ButtonMenu: return QStringLiteral("ButtonMenu");
    case QAccessible::ButtonDropDown: return QStringLiteral("ButtonDropDown");
    default: return QStringLiteral("Role %1").arg(int(role));
    }
}

// "ClassName 'objectName'" for problem lines.
QString describeWidget(const QObject *object)
{
    if (!object)
        return QStringLiteral("(no object)");
    QString out = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty())
        out += QStringLiteral(" '%1'").arg(object->objectName());
    // The nearest named ancestor says where it is.
    for (const QObject *p = object->parent(); p; p = p->parent()) {
        // Names starting with "qt_" belong to Qt's own internal children and are passed over, so
        // the ancestor shown is one the application named.
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_"))) {
            out += QStringLiteral(" in %1 '%2'").arg(QString::fromLatin1(p->metaObject()->className()), p->objectName());
            break;
        }
    }
    return out;
}

// Everything assistive technology can read from one accessible object.
QStringList ownTexts(QAccessibleInterface *iface)
{
    QStringList out;
    // The same string can be gathered more than once; that does no harm, because callers only test
    // whether some entry contains a part.
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        out << iface->text(t);
    if (QAccessibleTextInterface *text = iface->textInterface())
        out << text->text(0, text->characterCount());
    if (QAccessibleValueInterface *value = iface->valueInterface())
        out << value->currentValue().toString();
    return out;
}

// The readable texts of `iface` and of every accessible object below it.
void collectTexts(QAccessibleInterface *iface, QStringList &out, int depth = 0)
{
    // A null or invalid interface adds nothing, so a widget without one counts as exposing
    // nothing.
    if (!iface || !iface->isValid() || depth > 64)
        return;
    for (const QString &t : ownTexts(iface)) {
        const QString r = readable(t);
        if (!r.isEmpty())
            out << r;
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectTexts(iface->child(i), out, depth + 1);
}

// A painted text is readable when some exposed text holds it. An elided text ("Long na…") counts
// by the parts around its ellipsis.
bool isExposed(const QString &painted, const QStringList &exposed)
{
    QStringList parts;
    // Splits on U+2026 and drops empty pieces, e.g. "Long na…" gives ["Long na"] and "…mid…" gives
    // ["mid"]; if no part remains, the loop below is skipped and the text counts as exposed.
    for (const QString &part : painted.split(QChar(0x2026), Qt::SkipEmptyParts)) {
        const QString p = part.simplified();
        if (!p.isEmpty())
            parts << p;
    }
    // Each part needs one exposed string that contains it whole, but different parts may match
    // different exposed strings.
    for (const QString &part : std::as_const(parts)) {
        bool found = false;
        for (const QString &e : exposed) {
            if (e.contains(part)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// The widget whose accessible object speaks for what `w` paints: a scroll area's viewport paints
// the area's items.
QWidget *speaker(QWidget *w)
{
    // When the viewport paints, the texts are checked against the scroll area's accessible tree,
    // not the viewport's.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget()); area && area->viewport() == w)
        return area;
    return w;
}

void checkPaintedTexts(QWidget *root, Report &report)
{
    // The root and all its descendants are listed; hidden or empty-sized ones are skipped just
    // below.
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *w : std::as_const(widgets)) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        QStringList painted;
        for (const QString &t : paintedTexts(w)) {
            const QString r = readable(t);
            if (!r.isEmpty())
                painted << r;
        }
        if (painted.isEmpty())
            continue;
        // The lookup may return null, in which case the problem line reports that assistive
        // technology reads "nothing".
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(speaker(w));
        QStringList exposed;
        collectTexts(iface, exposed);
        for (const QString &p : std::as_const(painted)) {
            if (!isExposed(p, exposed))
                report.problems << QStringLiteral("%1 paints \"%2\", which assistive technology cannot read (it reads: %3)")
                                       .arg(describeWidget(w), p, exposed.isEmpty() ? QStringLiteral("nothing")
                                                                                     : exposed.join(QStringLiteral(" | ")));
        }
    }
}

void walk(QAccessibleInterface *iface, Report &report, QSet<QAccessibleInterface *> &seen, int depth)
{
    // The seen set stops a second visit to an interface reached again through the child links.
    if (!iface || !iface->isValid() || depth > 64 || seen.contains(iface))
        return;
    // An interface is marked as seen before the invisibility check, and an invisible one is
    // neither counted nor descended into.
    seen.insert(iface);
    if (iface->state().invisible)
        return;
    ++report.interfaces;
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name).trimmed();
    QObject *object = iface->object();
    if (isInteractive(role)) {
        ++report.controls;
        report.names << roleName(role) + QStringLiteral(": ") + name;
        if (name.isEmpty())
            report.problems << QStringLiteral("%1 is a %2 without an accessible name").arg(describeWidget(object), roleName(role));
        // Disabled buttons are exempt from the action check; a show-menu action satisfies it in
        // place of press.
        if (isButtonRole(role) && !iface->state().disabled) {
            QAccessibleActionInterface *actions = iface->actionInterface();
            const QStringList names = actions ? actions->actionNames() : QStringList();
            if (!names.contains(QAccessibleActionInterface::pressAction())
                && !names.contains(QAccessibleActionInterface::showMenuAction()))
                report.problems << QStringLiteral("%1 is a button without a press action").arg(describeWidget(object));
        }
    } else if (auto *w = qobject_cast<QWidget *>(object); w && iface->object() == w && w->testAttribute(Qt::WA_SetCursor)
               && w->cursor().shape() == Qt::PointingHandCursor && w->isEnabled()) {
        report.problems << QStringLiteral("%1 looks clickable (pointing hand) but is not a control to assistive technology "
                                          "(role %2)")
                               .arg(describeWidget(w))
                               .arg(int(role));
    }
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), report, seen, depth + 1);
}

} // namespace

// Texts the widget paints by itself alone, which checkPaintedTexts then tests against what its
// speaker exposes.
QStringList paintedTexts(QWidget *widget)
{
    RecordingDevice device(widget->size());
    // The empty flags leave out both the window background and the children, so each widget yields
    // only its own text and checkPaintedTexts visits each child separately.
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.texts();
}

// Gives one Report for the tree under root: the accessible-tree walk fills it first, then the
// painted-text check adds its problems.
Report audit(QWidget *root)
{
    Report report;
    QSet<QAccessibleInterface *> seen;
    // Each audit uses a fresh seen set, so repeated audits of the same tree are counted
    // independently.
    walk(QAccessible::queryAccessibleInterface(root), report, seen, 0);
    checkPaintedTexts(root, report);
    return report;
}

} // namespace a11y_audit
