/*
 * Builds a button box owned by the dialog, giving each button its id and default state.
 */
#include "qtglue/ButtonRow.h"

#include <QPushButton>

#include "qtglue/ControlId.h"

namespace qtglue {
QDialogButtonBox* MakeButtonRow(QWidget* dialog, std::initializer_list<ButtonSpec> buttons) {
    auto* row = new QDialogButtonBox(dialog);
    for (const auto& spec : buttons) {
        QPushButton* button = row->addButton(spec.text, spec.role);
        SetControlId(button, spec.id);
        button->setDefault(spec.isDefault);
        // Qt makes a dialog's push buttons auto-default, which would let a focused button take
        // over Enter.
        button->setAutoDefault(spec.isDefault);
    }
    return row;
}
}  // namespace qtglue
