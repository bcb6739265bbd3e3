#pragma once
#include <QCursor>
#include <QTextEdit>

// The chat transcript: read-only rich text whose web addresses are links.
// Over a link the pointer turns into the library's hand (the standard
// pointing hand when the picture is missing); a left press on a link opens
// it in the user's browser, and the press and its release go no further.
class CChatView : public QTextEdit {
public:
    explicit CChatView(QWidget* parent);

    // Adds "speaker:" (grey) and the text (bold; dark green for the own
    // name, red otherwise) at the end, whatever is selected, and scrolls
    // to the bottom.
    void AppendMessage(const QString& speaker, const QString& text, bool own);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCursor m_hand;
    bool m_pressOnLink = false;
};
