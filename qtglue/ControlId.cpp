#include "qtglue/ControlId.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QWidget>
#include <vector>

namespace qtglue {

void SetControlId(QWidget* control, unsigned id) { control->setObjectName(QString::number(id)); }

unsigned ControlIdOf(const QWidget* control) {
    bool ok = false;
    const unsigned id = control->objectName().toUInt(&ok);
    return ok ? id : 0;
}

QWidget* FindControl(const QWidget* dialog, unsigned id) {
    if (!dialog || id == 0) return nullptr;
    return dialog->findChild<QWidget*>(QString::number(id));
}

QString ControlText(const QWidget* control) {
    if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
    if (const auto* text = qobject_cast<const QTextEdit*>(control)) return text->toPlainText();
    return {};
}

namespace {
// A plain container (a bare widget or frame without an id) only groups
// controls; its children take its place in the order. Everything else is a
// control, whose own children (an edit inside a spin box, say) are its
// inner parts.
bool IsContainer(const QWidget* w) {
    const char* name = w->metaObject()->className();
    return qobject_cast<const QGroupBox*>(w) ||
           ((qstrcmp(name, "QWidget") == 0 || qstrcmp(name, "QFrame") == 0) && ControlIdOf(w) == 0);
}

void CollectControls(const QWidget* parent, std::vector<QWidget*>& out) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        const bool container = IsContainer(w);
        if (!container || qobject_cast<QGroupBox*>(w)) out.push_back(w);
        if (container) CollectControls(w, out);
    }
}
}  // namespace

QWidget* PrecedingControl(const QWidget* dialog, const QWidget* control) {
    if (!dialog || !control) return nullptr;
    std::vector<QWidget*> order;
    CollectControls(dialog, order);
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i] == control) return order[i - 1];
    return nullptr;
}

}  // namespace qtglue
