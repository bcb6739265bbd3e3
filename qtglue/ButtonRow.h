#pragma once
#include <QDialogButtonBox>
#include <QString>
#include <initializer_list>

// A dialog's row of buttons in the order and placement the desktop's style
// sets (OK before or after Cancel as the platform has it), each button
// carrying its control id. The caller connects each button's clicked().
namespace qtglue {
struct ButtonSpec {
    QString text;
    unsigned id;
    QDialogButtonBox::ButtonRole role;
    bool isDefault = false;
};
QDialogButtonBox* MakeButtonRow(QWidget* dialog, std::initializer_list<ButtonSpec> buttons);
}  // namespace qtglue
