/*
 * Gives the library's windows their texts, font, title and pictures. ApplyLook reads the current
 * language when it is called, so a window already open keeps its look until it is applied again.
 * It also brings Qt's own translation into line, which affects the whole application. Pictures are
 * decoded from built-in PNG data at each request.
 */
#include "language/dialogs/DialogLook.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>
#include <cstring>

#include "language/strings/LanguageTables.h"
#include "platform/DebugOutput.h"
#include "qtglue/MainWindow.h"
#include "qtglue/Wnd.h"

// Declares a picture's bytes and their length: kPictureLogo comes with kPictureLogoSize.
#define LANGUAGE_PICTURE(symbol)         \
    extern const unsigned char symbol[]; \
    extern const size_t symbol##Size;
LANGUAGE_PICTURE(kPictureSignin)
LANGUAGE_PICTURE(kPictureSignin2x)
LANGUAGE_PICTURE(kPictureLogo)
LANGUAGE_PICTURE(kPictureLogo2x)
LANGUAGE_PICTURE(kPictureHand)
LANGUAGE_PICTURE(kPictureHand2x)

namespace language {

QString UiText(std::string_view key) { return QString::fromStdString(Text(key)); }

namespace {
// Qt's own texts (an edit field's context menu, say) in the window's
// language: Qt's Japanese translation while the language is Japanese.
void FollowWithQtTexts(Language language) {
    // One translator serves the whole process and is loaded at the first change to Japanese. The
    // flag keeps repeated calls from installing it again.
    static QTranslator* japanese = nullptr;
    static bool installed = false;
    const bool wanted = language == Language::Japanese;
    if (wanted == installed) return;
    if (!japanese) {
        // The application object owns the translator and destroys it at its end.
        japanese = new QTranslator(QCoreApplication::instance());
        if (!japanese->load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            DebugPrintf("Language: Qt's Japanese texts are not installed\n");
    }
    if (wanted)
        QCoreApplication::installTranslator(japanese);
    else
        QCoreApplication::removeTranslator(japanese);
    installed = wanted;
}
}  // namespace

void ApplyLook(QWidget* window, std::string_view titleKey) {
    FollowWithQtTexts(CurrentLanguage());
    std::string family;
    // The language's font goes first and the window's former families stay behind it, so
    // characters or fonts that are missing still find a substitute. Without an entry the font is
    // left alone.
    if (LookUp("font.dialog", family) && !family.empty()) {
        QFont font = window->font();
        QStringList families{QString::fromStdString(family)};
        families += font.families();
        font.setFamilies(families);
        window->setFont(font);
    }
    window->setWindowTitle(UiText(titleKey));
}

QPixmap Picture(const char* name, qreal devicePixelRatio) {
    struct Entry {
        const char* name;
        const unsigned char* data;
        size_t size;
        const unsigned char* data2x;
        size_t size2x;
    };
    static const Entry pictures[] = {
        {"signin", kPictureSignin, kPictureSigninSize, kPictureSignin2x, kPictureSignin2xSize},
        {"logo", kPictureLogo, kPictureLogoSize, kPictureLogo2x, kPictureLogo2xSize},
        {"hand", kPictureHand, kPictureHandSize, kPictureHand2x, kPictureHand2xSize},
    };
    QPixmap pixmap;
    for (const auto& p : pictures) {
        if (std::strcmp(p.name, name) != 0) continue;
        // A ratio of 1.25 still takes the normal picture, 1.5 the double one. If the double one
        // cannot be decoded, the normal one is used.
        if (devicePixelRatio > 1.25 &&
            pixmap.loadFromData(p.data2x, static_cast<uint>(p.size2x), "PNG")) {
            // Marks the pixels as double density, so a picture 200 pixels wide takes up 100 units
            // in the layout.
            pixmap.setDevicePixelRatio(2.0);
            return pixmap;
        }
        pixmap.loadFromData(p.data, static_cast<uint>(p.size), "PNG");
    }
    return pixmap;
}

// With no main window the result is null, and a dialog given it has no parent.
QWidget* OwnerWindow() {
    CWnd* main = qtglue::MainWindow();
    return main ? main->Widget() : nullptr;
}

}  // namespace language
