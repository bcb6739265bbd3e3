#pragma once
#include <QPixmap>
#include <QString>
#include <string_view>

class QWidget;

// What the library's windows share: their texts in the current language,
// the language's dialog font and the library's pictures.
namespace language {
// A dialog text of the current language (the key itself when missing).
QString UiText(std::string_view key);
// Gives a window the dialog font of the current language (a Japanese UI
// font for Japanese) and the title of its text key.
void ApplyLook(QWidget* window, std::string_view titleKey);
// One of the library's pictures ("signin", "logo", "hand"), at the
// resolution of a screen with this device pixel ratio; empty when missing.
QPixmap Picture(const char* name, qreal devicePixelRatio);
// The window that owns the library's dialogs: the main window, if any.
QWidget* OwnerWindow();
}  // namespace language
