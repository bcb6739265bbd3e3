/*
 * Turns an MB_ style word into a Qt message box and the answer into a button ID. ShowMessageBox
 * hands RunBox to the GUI thread, and falls back to standard error when there are no widgets or
 * the hand-over fails. Both paths build their choices with ButtonsFor and pick the default with
 * DefaultIndex, so the unattended answer is the button that the box would have preselected.
 */
#include "language/core/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <vector>

#include "language/include/Language.h"
#include "language/strings/LanguageTables.h"
#include "platform/DeploymentSettings.h"
#include "qtglue/GuiThread.h"
#include "qtglue/MainWindow.h"

namespace language {
namespace {
// The caption is kept as a key and looked up when the box is built; result is the ID the caller
// gets back.
struct ButtonChoice {
    const char* textKey;
    unsigned result;
    QMessageBox::ButtonRole role;
};

// The order of each list matters, since the style's default-button number counts into it. The list
// is never empty, which lets callers index it with DefaultIndex.
std::vector<ButtonChoice> ButtonsFor(unsigned style) {
    const ButtonChoice ok{"button.ok", IDOK, QMessageBox::AcceptRole};
    const ButtonChoice cancel{"button.cancel", IDCANCEL, QMessageBox::RejectRole};
    const ButtonChoice abort{"button.abort", IDABORT, QMessageBox::RejectRole};
    const ButtonChoice retry{"button.retry", IDRETRY, QMessageBox::AcceptRole};
    const ButtonChoice ignore{"button.ignore", IDIGNORE, QMessageBox::AcceptRole};
    const ButtonChoice yes{"button.yes", IDYES, QMessageBox::YesRole};
    const ButtonChoice no{"button.no", IDNO, QMessageBox::NoRole};
    // The low four bits hold one number, not separate flags, so they are compared as a whole.
    // MB_OK and unknown values end in the default case.
    switch (style & 0x0F) {
        case MB_OKCANCEL:
            return {ok, cancel};
        case MB_ABORTRETRYIGNORE:
            return {abort, retry, ignore};
        case MB_YESNOCANCEL:
            return {yes, no, cancel};
        case MB_YESNO:
            return {yes, no};
        case MB_RETRYCANCEL:
            return {retry, cancel};
        default:
            return {ok};
    }
}

QMessageBox::Icon IconFor(unsigned style) {
    // Also a number and not flags: MB_ICONEXCLAMATION (0x30) shares its bits with MB_ICONHAND
    // (0x10) and MB_ICONQUESTION (0x20), so testing single bits would confuse them.
    switch (style & 0xF0) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

size_t DefaultIndex(unsigned style, size_t count) {
    // MB_DEFBUTTON2 is 0x100 and gives index 1, the No of a Yes/No box; with a lone OK button, 1
    // is out of range and becomes 0.
    const size_t index = (style & 0xF00) >> 8;
    return index < count ? index : 0;
}

// The window the box belongs to: the modal dialog being read, else the
// active window, else the main window.
QWidget* OwnerWidget() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    CWnd* main = qtglue::MainWindow();
    return main ? main->Widget() : nullptr;
}

// Must run on the GUI thread, and returns only once the box is closed.
unsigned RunBox(const std::string& text, unsigned style) {
    const auto choices = ButtonsFor(style);
    QMessageBox box(IconFor(style),
                    QString::fromStdString(deployment::Get(deployment::kApplicationName)),
                    QString::fromStdString(text), QMessageBox::NoButton, OwnerWidget());
    box.setObjectName("messagebox");
    // Without this Qt would guess the format, and a text that looks like markup would be rendered
    // as such.
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    for (const auto& choice : choices) {
        QPushButton* b = box.addButton(QString::fromStdString(Text(choice.textKey)), choice.role);
        // The name is the decimal ID, such as "6" for IDYES, so a button can be found whatever its
        // caption says.
        b->setObjectName(QString::number(choice.result));
        buttons.push_back(b);
    }
    // buttons runs parallel to choices, so one index serves both.
    box.setDefaultButton(buttons[DefaultIndex(style, buttons.size())]);
    // Escape answers Cancel where there is one, else the only button.
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].result == IDCANCEL || choices.size() == 1) box.setEscapeButton(buttons[i]);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return choices[i].result;
    // Reached when the box closed without one of these buttons being reported as clicked.
    return choices[DefaultIndex(style, choices.size())].result;
}
}  // namespace

unsigned ShowMessageBox(const std::string& text, unsigned style) {
    unsigned result = 0;
    // The cast gives null both without an application object and with one that has no widgets.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (!widgets || !qtglue::RunOnGuiThread([&] { result = RunBox(text, style); })) {
        std::fprintf(stderr, "%s\n", text.c_str());
        const auto choices = ButtonsFor(style);
        result = choices[DefaultIndex(style, choices.size())].result;
    }
    return result;
}
}  // namespace language
