/*
 * Renders chat lines as coloured text and turns the web addresses in them into links that open on
 * a left press. AppendMessage cuts a line at each match of LinkPattern and stores the target in
 * the text format as an anchor. The mouse handlers later get that target back through anchorAt, so
 * no separate list of links is kept. A flag set by the press tells the release handler whether the
 * press was used up by a link.
 */
#include "language/dialogs/ChatView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>

#include "language/core/ShellOpen.h"
#include "language/dialogs/DialogLook.h"

namespace {
const QColor kSpeakerColour(128, 128, 128);
const QColor kOwnColour(0, 128, 0);
const QColor kPeerColour(255, 0, 0);
const QColor kLinkColour(0, 0, 204);

// Web addresses as a reader spots them: the characters an address may hold
// (so Japanese text right after one is not part of it); a full stop or
// comma that ends a sentence is not part of the address either.
const QRegularExpression& LinkPattern() {
    // The address part is lazy: it grows by one character until only closing punctuation stands
    // before a foreign character or the end. A full stop inside an address is therefore kept,
    // while "),"  before a blank is left out. The pattern is built once and shared by all views.
    static const QRegularExpression pattern(
        R"((?:https?://|ftp://|www\.|mailto:)[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+?)"
        R"((?=[.,;:!?)\]]*(?:[^A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]|$)))",
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString LinkTarget(const QString& link) {
    return link.startsWith("www.", Qt::CaseInsensitive) ? "http://" + link : link;
}
}  // namespace

CChatView::CChatView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    // Set after setReadOnly, because that call chooses interaction flags of its own and would
    // overwrite these.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    // Without tracking, move events come only while a button is held, and the pointer would not
    // change over a link.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    const QPixmap hand = language::Picture("hand", devicePixelRatioF());
    // The tip of the drawn finger, the point that counts as the pointer's position, is at (9, 1)
    // in the picture.
    m_hand = hand.isNull() ? QCursor(Qt::PointingHandCursor) : QCursor(hand, 9, 1);
}

void CChatView::AppendMessage(const QString& speaker, const QString& text, bool own) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat speakerFormat;
    speakerFormat.setForeground(kSpeakerColour);
    speakerFormat.setFontWeight(QFont::Normal);
    cursor.insertText(speaker + ":\n", speakerFormat);

    QTextCharFormat lineFormat;
    lineFormat.setForeground(own ? kOwnColour : kPeerColour);
    lineFormat.setFontWeight(QFont::Bold);
    // Marks the end of what has been inserted. With a link at characters 4 to 10 of a 15-character
    // text, 0 to 3 go in plain, the link follows, done becomes 11, and 11 to 14 are left for the
    // tail.
    qsizetype done = 0;
    auto links = LinkPattern().globalMatch(text);
    while (links.hasNext()) {
        const auto link = links.next();
        cursor.insertText(text.mid(done, link.capturedStart() - done), lineFormat);
        QTextCharFormat linkFormat = lineFormat;
        linkFormat.setAnchor(true);
        linkFormat.setAnchorHref(LinkTarget(link.captured()));
        linkFormat.setForeground(kLinkColour);
        linkFormat.setFontUnderline(true);
        cursor.insertText(link.captured(), linkFormat);
        done = link.capturedEnd();
    }
    // A text without links is inserted whole here, as done is still 0. The line break lets the
    // next speaker start on a new line.
    cursor.insertText(text.mid(done) + "\n", lineFormat);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CChatView::mouseMoveEvent(QMouseEvent* event) {
    if (anchorAt(event->position().toPoint()).isEmpty())
        viewport()->setCursor(Qt::IBeamCursor);
    else
        viewport()->setCursor(m_hand);
    QTextEdit::mouseMoveEvent(event);
}

void CChatView::mousePressEvent(QMouseEvent* event) {
    const QString link =
        event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    // Set afresh at every press, so a press beside a link cannot inherit the state of an earlier
    // one.
    m_pressOnLink = !link.isEmpty();
    if (!m_pressOnLink) return QTextEdit::mousePressEvent(event);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    language::ShellOpen(link.toStdString());
    QApplication::restoreOverrideCursor();
    event->accept();
}

void CChatView::mouseReleaseEvent(QMouseEvent* event) {
    // The base class never saw this press, so it must not get the release that belongs to it.
    if (m_pressOnLink && event->button() == Qt::LeftButton) {
        m_pressOnLink = false;
        event->accept();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}
