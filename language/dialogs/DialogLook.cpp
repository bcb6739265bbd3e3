#include "language/dialogs/DialogLook.h"

#include <QWidget>
#include <cstring>

#include "language/strings/LanguageTables.h"
#include "qtglue/MainWindow.h"
#include "qtglue/Wnd.h"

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

void ApplyLook(QWidget* window, std::string_view titleKey) {
    std::string family;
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
        if (devicePixelRatio > 1.25 &&
            pixmap.loadFromData(p.data2x, static_cast<uint>(p.size2x), "PNG")) {
            pixmap.setDevicePixelRatio(2.0);
            return pixmap;
        }
        pixmap.loadFromData(p.data, static_cast<uint>(p.size), "PNG");
    }
    return pixmap;
}

QWidget* OwnerWindow() {
    CWnd* main = qtglue::MainWindow();
    return main ? main->Widget() : nullptr;
}

}  // namespace language
