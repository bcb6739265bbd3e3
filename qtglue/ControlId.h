#pragma once

#include <QString>

class QWidget;

// Controls carry their numeric id as their object name ("1000"), so code
// and tests find a field by its number.
namespace qtglue {
void SetControlId(QWidget* control, unsigned id);
// The control, given its id: new QLineEdit(dialog) made and numbered at once.
template <typename Control>
Control* WithId(Control* control, unsigned id) {
    SetControlId(control, id);
    return control;
}
// 0 when the widget carries no numeric id.
unsigned ControlIdOf(const QWidget* control);
// The descendant of dialog with that id, or none.
QWidget* FindControl(const QWidget* dialog, unsigned id);
// The text a user reads on a control (a label's, a button's, a group's
// title; an edit's contents), or an empty text.
QString ControlText(const QWidget* control);
// The control that comes before control in the dialog's control order
// (the order the controls were made in, captions included), or none.
QWidget* PrecedingControl(const QWidget* dialog, const QWidget* control);
}  // namespace qtglue
