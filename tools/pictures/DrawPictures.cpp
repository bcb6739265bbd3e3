// Draws the pictures of the dialogs from code, each at 1x and 2x:
//   signin   the sign-in dialog's banner
//   logo     the About page's logo
//   hand     the pointer over chat links (hot spot at the fingertip, 9,1)
// Usage: draw_pictures OUTPUT_DIRECTORY
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Shared by both word pictures: the sign-in banner runs from one to the other as its background,
// while the logo uses the deep blue alone as ink.
const QColor kDeepBlue(0x17, 0x4a, 0x96);
const QColor kTeal(0x1f, 0x9c, 0xc2);

// The mark: a handset inside a ring, drawn in a 100 x 100 box.
void DrawMark(QPainter& p, const QRectF& box, const QColor& ink) {
    // The scaling and tilt below must not leak out, since callers go on to place text in their own
    // coordinates. Width and height scale separately, so only a square box keeps the ring round.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 100.0, box.height() / 100.0);
    p.setPen(QPen(ink, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 5, 90, 90));
    // Handle: an arc over the top; ear and mouth pieces at its ends; the
    // handset tilted as if just picked up.
    p.translate(50, 50);
    // Transforms apply to the shapes in reverse order: the handset's point (50, 46) goes to the
    // origin, is shrunk and turned counterclockwise there, then lands on the ring's centre.
    p.rotate(-32);
    p.scale(0.84, 0.84);
    p.translate(-50, -46);
    QPainterPath handle;
    // Without this move, arcTo would first draw a line from (0, 0) to the arc's start. The
    // negative sweep runs clockwise from 160 to 20 degrees, over the top.
    handle.arcMoveTo(QRectF(22, 26, 56, 56), 160);
    handle.arcTo(QRectF(22, 26, 56, 56), 160, -140);
    p.setPen(QPen(ink, 11, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handle);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (const double side : {-1.0, 1.0}) {
        p.save();
        p.translate(50 + side * 27, 58);
        p.rotate(side * -22);
        p.drawRoundedRect(QRectF(-13, -6, 26, 15), 6, 6);
        p.restore();
    }
    p.restore();
}

// Sizes are in pixels, not points, so text keeps its proportion to the picture whatever the
// screen's DPI. At banner height 76, 0.42 gives 31.92, rounded to 32.
QFont WordFont(double pixels, bool bold) {
    QFont font("DejaVu Sans");
    font.setPixelSize(static_cast<int>(std::lround(pixels)));
    font.setBold(bold);
    font.setLetterSpacing(QFont::PercentageSpacing, 102);
    return font;
}

// Every offset derives from the height, so the 2x picture keeps the 1x layout. Text boxes may run
// past the right edge because the text is left-aligned.
void DrawSignIn(QPainter& p, const QSizeF& size) {
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, kDeepBlue);
    sky.setColorAt(1, kTeal);
    p.fillRect(QRectF(QPointF(0, 0), size), sky);
    // A soft highlight band across the top.
    QLinearGradient shine(0, 0, 0, size.height());
    shine.setColorAt(0, QColor(255, 255, 255, 46));
    // Beyond the last stop the gradient stays transparent, so filling the whole picture lightens
    // only its upper half.
    shine.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(QPointF(0, 0), size), shine);
    const double h = size.height();
    DrawMark(p, QRectF(h * 0.2, h * 0.16, h * 0.68, h * 0.68), Qt::white);
    p.setPen(Qt::white);
    p.setFont(WordFont(h * 0.42, true));
    p.drawText(QRectF(h * 1.08, h * 0.08, size.width(), h * 0.6), Qt::AlignLeft | Qt::AlignBottom,
               "Tovira");
    p.setPen(QColor(255, 255, 255, 210));
    p.setFont(WordFont(h * 0.17, false));
    p.drawText(QRectF(h * 1.1, h * 0.64, size.width(), h * 0.3), Qt::AlignLeft | Qt::AlignTop,
               "internet telephone");
}

// No background is painted, so the logo stays transparent around the ink.
void DrawLogo(QPainter& p, const QSizeF& size) {
    const double h = size.height();
    DrawMark(p, QRectF(h * 0.06, h * 0.06, h * 0.88, h * 0.88), kDeepBlue);
    p.setPen(kDeepBlue);
    p.setFont(WordFont(h * 0.5, true));
    p.drawText(QRectF(h * 1.08, 0, size.width(), h), Qt::AlignLeft | Qt::AlignVCenter, "Tovira");
}

// A pointing hand in a 32 x 32 box: white with a dark outline.
void DrawHand(QPainter& p, const QSizeF& size) {
    p.scale(size.width() / 32.0, size.height() / 32.0);
    QPainterPath hand;
    hand.moveTo(7.5, 3.5);
    hand.cubicTo(7.5, 0.6, 11.5, 0.6, 11.5, 3.5);  // fingertip
    hand.lineTo(11.5, 12.0);
    hand.cubicTo(11.5, 10.0, 15.0, 10.0, 15.0, 12.5);  // middle finger
    hand.cubicTo(15.0, 10.6, 18.5, 10.6, 18.5, 13.0);  // ring finger
    hand.cubicTo(18.5, 11.4, 22.0, 11.4, 22.0, 14.0);  // little finger
    hand.lineTo(22.0, 21.0);
    hand.cubicTo(22.0, 25.0, 20.5, 27.0, 19.5, 29.5);
    hand.lineTo(10.5, 29.5);
    hand.cubicTo(9.5, 27.0, 3.0, 22.0, 3.0, 17.5);
    hand.cubicTo(3.0, 15.5, 5.5, 15.0, 7.5, 17.5);
    // Closing draws the index finger's left edge, from (7.5, 17.5) up to (7.5, 3.5).
    hand.closeSubpath();
    p.setPen(QPen(QColor(20, 20, 20), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(QColor(20, 20, 20), 0.9, Qt::SolidLine, Qt::RoundCap));
    for (const double x : {15.0, 18.5}) p.drawLine(QPointF(x, 13.0), QPointF(x, 17.0));
}

// The draw function gets the real pixel size, such as 360 x 76 and then 720 x 152, and must scale
// itself. The first failed save ends the run, leaving earlier files in place.
bool Write(const QString& dir, const char* name, QSize size,
           const std::function<void(QPainter&, QSizeF)>& draw) {
    for (const int scale : {1, 2}) {
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialized pixels, and the logo and hand don't cover them all.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
        draw(p, QSizeF(size * scale));
        p.end();
        const QString file = dir + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
        if (!image.save(file, "PNG", 9)) {
            std::fprintf(stderr, "draw_pictures: cannot write %s\n", qPrintable(file));
            return false;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication has removed the options Qt itself understands from argc.
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures OUTPUT_DIRECTORY\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // An existing directory is fine; if creation fails, the first save reports it.
    QDir().mkpath(dir);
    const bool ok = Write(dir, "signin", QSize(360, 76), DrawSignIn) &&
                    Write(dir, "logo", QSize(200, 64), DrawLogo) &&
                    Write(dir, "hand", QSize(32, 32), DrawHand);
    return ok ? 0 : 1;
}
