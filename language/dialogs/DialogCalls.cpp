// The exported dialog calls. Each runs its work on the GUI thread (a caller
// on another thread waits for it) and does nothing without a QApplication.
#include <QApplication>
#include <QPointer>

#include "language/core/LibraryState.h"
#include "language/dialogs/ChangePasswordDlg.h"
#include "language/dialogs/ChatWindow.h"
#include "language/dialogs/DialogLook.h"
#include "language/dialogs/LoginDlg.h"
#include "language/dialogs/WaitDlg.h"
#include "language/include/Language.h"
#include "qtglue/GuiThread.h"

namespace {
// The windows the library owns; touched on the GUI thread only.
// Plain pointers: nothing of them may be destroyed after the application.
QPointer<CWaitDlg> g_waitWindow;
CChatWindow* g_chat = nullptr;

bool OnGuiThread(const std::function<void()>& work) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    return qtglue::RunOnGuiThread(work);
}

void CloseWaitWindow() {
    if (g_waitWindow) g_waitWindow->Finish();
}

// At unload, the wait window and the chat window go, while the
// application still exists to destroy them.
struct CUnloadCloser {
    CUnloadCloser() {
        language::AtUnload([] {
            if (!qtglue::IsGuiThread()) return;
            CloseWaitWindow();
            delete g_chat;
            g_chat = nullptr;
        });
    }
} g_unloadCloser;
}  // namespace

unsigned OpenLoginDlg(CUserData* record, CWnd*, int& registered, int& autoSignIn) {
    if (!record) return 2;
    unsigned result = 2;
    int registeredOut = 0;
    int autoOut = autoSignIn;
    const bool shown = OnGuiThread([&] {
        CLoginDlg dialog(record, language::OwnerWindow());
        dialog.m_strUID = record->m_strUID;
        dialog.m_strPWD = record->m_strPWD;
        dialog.m_strServer = record->m_strSection;
        dialog.m_nAuto = autoSignIn;
        result = static_cast<unsigned>(dialog.DoModal());
        registeredOut = dialog.m_nRegister;
        autoOut = dialog.m_nAuto;
        if (result == 1) {
            record->m_strUID = dialog.m_strUID;
            record->m_strPWD = dialog.m_strPWD;
        }
    });
    if (!shown) result = 2;
    registered = registeredOut;
    autoSignIn = autoOut;
    if (result != 1 && registered == 0) {
        record->m_strUID.clear();
        record->m_strPWD.clear();
    } else if (result != 1 && record->m_strUID.empty()) {
        record->m_strUID = "AUTO";
    }
    return result;
}

int OpenChangePWDDlg(CUserData* record, CWnd* parent) {
    if (!record) return 0;
    int result = 0;
    OnGuiThread([&] {
        QWidget* owner = parent && IsWindow(parent) ? parent->Widget() : language::OwnerWindow();
        CChangePasswordDlg dialog(owner);
        if (dialog.DoModal() != 1) return;
        record->m_strPWD = dialog.m_strNew;
        result = 1;
    });
    return result;
}

int OpenWaitDlg(CWnd*) {
    OnGuiThread([] {
        CloseWaitWindow();
        g_waitWindow = new CWaitDlg;
        g_waitWindow->show();
    });
    return 1;
}

void CloseWaitDlg() { OnGuiThread(CloseWaitWindow); }

CWnd* OpenChatDlg(CWnd* owner, const char* speaker, const char* text, const char* ownName) {
    CWnd* window = nullptr;
    OnGuiThread([&] {
        if (!g_chat) g_chat = new CChatWindow(owner);
        CChatDlg* dialog = g_chat->Open(language::OwnerWindow());
        if (speaker && text) dialog->AppendMessage(speaker, text);
        if (ownName) g_chat->SetOwnName(ownName);
        window = dialog->Wnd();
    });
    return window;
}

void CloseChatDlg() {
    OnGuiThread([] {
        delete g_chat;
        g_chat = nullptr;
    });
}
