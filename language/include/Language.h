#pragma once
// The exported interface of the Language library: the strings and message
// boxes of the system in English and Japanese, the software ID, the input
// validators of dialog data exchange, the sign-in, registration, password
// and wait dialogs, the chat window and the About page. The language
// follows the user-interface locale (platform/ThreadLocale.h). Every window
// lives on the GUI thread; a call from another thread hands its work to
// the GUI thread and waits for it. Nothing throws out of the library.
#include <Lobby.h>

#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/MessageTarget.h"
#include "qtglue/DataExchange.h"
#include "qtglue/PropertyPage.h"
#include "qtglue/Wnd.h"

#define LANGUAGE_API TOVIRA_EXPORT

class QLabel;
class QLineEdit;

// Message box styles (ToviraMessageBox): one button set, an icon and the
// default button, or-ed together.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
// The button pressed.
constexpr unsigned IDOK = 1;
constexpr unsigned IDCANCEL = 2;
constexpr unsigned IDABORT = 3;
constexpr unsigned IDRETRY = 4;
constexpr unsigned IDIGNORE = 5;
constexpr unsigned IDYES = 6;
constexpr unsigned IDNO = 7;

// Sent to the chat window's owner: wParam the text's length in bytes,
// lParam a const char* to the text (valid only during the call).
constexpr unsigned WM_CHAT_SEND = WM_USER + 117;  // 1141
// Sent to the main window by the About page's "Change": wParam 1 (keep the
// record), lParam the page's CWnd*; the result is the sign-in procedure's.
constexpr unsigned WM_SIGNIN_REQUEST = WM_USER + 120;  // 1144

// Strings ---------------------------------------------------------------

// Empties text, then loads string id of the current language (at most 511
// characters). 1 when found, 0 otherwise (also while the library is not
// loaded).
LANGUAGE_API int ToviraLoadString(unsigned id, std::string& text);
// Clears size bytes of buffer, loads string id (at most 511 characters)
// and copies at most size - 1 bytes of it (never part of a character) and
// a terminator. 1 when found, 0 otherwise.
LANGUAGE_API int ToviraLoadString(unsigned id, char* buffer, int size);
// Shows string id (at most 511 characters) in a message box with style
// (MB_ flags), the program's name as title. Returns the ID of the button
// pressed, or 0 when the string does not exist (nothing is shown). Called
// off the GUI thread it waits for the GUI thread to show the box.
LANGUAGE_API unsigned ToviraMessageBox(unsigned id, unsigned style);
// The software ID for the current language (string 1 as the template, the
// stored distribution code, the program version), e.g. "181TVNS30". The
// buffer is shared and overwritten by the next call; GUI thread only.
LANGUAGE_API char* GetSID();

// Validators -------------------------------------------------------------
// Each checks only while dx reads a dialog back (and not after an earlier
// failure of the same reading). On failure with a message id other than 0
// it shows that string, with %1 the text of the control before the field
// (its caption, "&" removed) and %2 the count; then, also with message 0,
// it puts the focus on the field and ends the reading as failed.

// Fails when value is empty.
LANGUAGE_API void DDV_NullChars(CDataExchange* dx, unsigned control, const std::string& value,
                                unsigned message);
// Fails when value is not exactly count bytes long.
LANGUAGE_API void DDV_JustChars(CDataExchange* dx, unsigned control, const std::string& value,
                                int count, unsigned message);
// Fails when value is shorter than count bytes.
LANGUAGE_API void DDV_MinChars(CDataExchange* dx, unsigned control, const std::string& value,
                               int count, unsigned message);
// Fails when value and other differ (byte for byte).
LANGUAGE_API void DDV_SameChars(CDataExchange* dx, unsigned control, const std::string& value,
                                const std::string& other, unsigned message);
// Fails when a byte is not an ASCII letter or digit.
LANGUAGE_API void DDV_AlNumChars(CDataExchange* dx, unsigned control, const std::string& value,
                                 unsigned message);
// Fails when a byte is not "0" to "9".
LANGUAGE_API void DDV_DigitChars(CDataExchange* dx, unsigned control, const std::string& value,
                                 unsigned message);
// Fails when a byte is not printable ASCII (blank to "~").
LANGUAGE_API void DDV_PrintChars(CDataExchange* dx, unsigned control, const std::string& value,
                                 unsigned message);
// Fails when a byte is neither a digit nor one of "#*+-".
LANGUAGE_API void DDV_TelChars(CDataExchange* dx, unsigned control, const std::string& value,
                               unsigned message);
// Fails unless value is printable ASCII with an "@" after its first byte
// and a "." somewhere after the "@".
LANGUAGE_API void DDV_MailChars(CDataExchange* dx, unsigned control, const std::string& value,
                                unsigned message);
// Fails when index is negative (nothing chosen).
LANGUAGE_API void DDV_NoSelected(CDataExchange* dx, unsigned control, int index, unsigned message);

// File transfer: not offered; these do nothing and return 0.
LANGUAGE_API unsigned SendFile(CWnd* window, char* path, char* name, int size);
LANGUAGE_API unsigned RecvFile(CWnd* window, int size);
LANGUAGE_API void StopRecvFile();

// Dialogs ----------------------------------------------------------------

// The modal sign-in dialog, filled from record (T-number, password, server
// name) and autoSignIn; parent is not used (the main window, if any, owns
// it). Afterwards registered := 1 when the registration form was completed,
// autoSignIn := the check box, and: result 1 stores the normalised
// T-number and the password in the record; another result without
// registration empties both; with registration an empty T-number becomes
// "AUTO". Returns 1 (Sign in), 2 (Cancel) or 7 (registration completed).
LANGUAGE_API unsigned OpenLoginDlg(CUserData* record, CWnd* parent, int& registered,
                                   int& autoSignIn);
// The modal change-password dialog owned by parent; on "Confirm" with two
// equal valid entries the record's password becomes the new one and the
// result is 1; otherwise 0 and the record is unchanged.
LANGUAGE_API int OpenChangePWDDlg(CUserData* record, CWnd* parent);
// Closes a wait window still open, then shows the "Please wait..." window
// (top-most, no owner); its Cancel sets the lobby client's cancel event.
// Returns 1. The argument is not used.
LANGUAGE_API int OpenWaitDlg(CWnd* parent);
// Closes the wait window (nothing when none is open).
LANGUAGE_API void CloseWaitDlg();
// Opens (or brings up) the one chat window. The first call's owner gets
// WM_CHAT_SEND for every line the user sends. With speaker and text the
// message is added to the transcript; with ownName that becomes the user's
// own name. Returns the chat window.
LANGUAGE_API CWnd* OpenChatDlg(CWnd* owner, const char* speaker, const char* text,
                               const char* ownName);
// Destroys the chat window and forgets it, transcript and owner included.
LANGUAGE_API void CloseChatDlg();

// The About page of the options sheet: the user's T-number with "Change"
// (sign in with another account), the program version and build, and the
// logo that opens the home page. The record is lent, not owned.
class LANGUAGE_API COptionEtc : public CPropertyPage {
public:
    explicit COptionEtc(CUserData* record, QWidget* parent = nullptr);
    ~COptionEtc() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnInitDialog() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnChange();

    CUserData* m_record;
    std::string m_strHomePage;
    std::string m_strUID;
    std::string m_strVersion;
    std::string m_strBuild;
    QLabel* m_logo = nullptr;
};
