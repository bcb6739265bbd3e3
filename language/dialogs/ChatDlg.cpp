/*
 * Shows a conversation and passes each line the user types to the owner window. A line sent is
 * first added to the local transcript, then given to the owner as WM_CHAT_SEND, and then cleared
 * from the input. The own name and the owner are reached through pointers, so later changes to
 * them take effect without telling the dialog. The first showing fixes the smallest size, which
 * the resize handler then enforces.
 */
#include "language/dialogs/ChatDlg.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include "language/dialogs/ChatView.h"
#include "language/dialogs/DialogLook.h"
#include "language/include/Language.h"
#include "qtglue/ControlId.h"

using language::UiText;
using qtglue::WithId;

namespace {
constexpr int kInputLimit = 128;
}

// Both pointers are kept, so what they point at must outlive the dialog. As closing deletes the
// dialog, it must be created with new.
CChatDlg::CChatDlg(QWidget* parent, const std::string* ownName, CWnd* const* owner)
    : QDialog(parent, Qt::Window),
      m_ownName(ownName),
      m_owner(owner),
      m_wnd(std::make_unique<CWnd>(this,
                                   [](unsigned, uintptr_t, intptr_t) -> intptr_t { return 0; })) {
    qtglue::SetControlId(this, 162);
    language::ApplyLook(this, "chat.title");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_view = WithId(new CChatView(this), 1010);
    m_input = WithId(new QLineEdit(this), 1005);
    m_input->setMaxLength(kInputLimit);
    auto* send = WithId(new QPushButton(UiText("chat.send"), this), 1009);
    send->setDefault(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_view, 0, 0, 1, 2);
    grid->addWidget(m_input, 1, 0);
    grid->addWidget(send, 1, 1);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    resize(360, 300);
    connect(send, &QPushButton::clicked, this, [this] { OnSend(); });
}

CChatDlg::~CChatDlg() = default;

// Whether a line counts as the user's own is decided by comparing names at this moment; lines
// already shown keep their colour if the name changes later.
void CChatDlg::AppendMessage(const std::string& speaker, const std::string& text) {
    m_view->AppendMessage(QString::fromStdString(speaker), QString::fromStdString(text),
                          speaker == *m_ownName);
}

void CChatDlg::OnSend() {
    m_input->setFocus(Qt::OtherFocusReason);
    const std::string text = m_input->text().toStdString();
    if (text.empty()) return;
    AppendMessage(*m_ownName, text);
    // The length is in UTF-8 bytes, not characters: 128 Japanese characters of three bytes each
    // give 384. The pointer is into the local string and dies with this call, so a receiver that
    // keeps the text must copy it.
    if (*m_owner)
        SendMessage(*m_owner, WM_CHAT_SEND, text.size(), reinterpret_cast<intptr_t>(text.c_str()));
    m_input->clear();
}

void CChatDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Never smaller than at its first showing.
    if (!m_initialSize.isValid()) {
        // A default QSize is invalid, which marks the time before the first showing; until then
        // resizeEvent lets every size through.
        m_initialSize = size();
        setMinimumSize(m_initialSize);
    }
}

void CChatDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_initialSize.isValid()) return;
    // Each side is raised on its own: with a first size of 360 by 300, 200 by 400 becomes 360 by
    // 400. The resize call brings a second event whose size already fits, so this ends there.
    const QSize sprung = event->size().expandedTo(m_initialSize);
    if (sprung != event->size()) resize(sprung);
}
