#pragma once
#include <string>

#include "qtglue/Dialog.h"

class CUserData;
class QLabel;

// The sign-in dialog (template 3000): T-number, password, the buddy server
// the record belongs to, the auto sign-in check box, "More Info" (the
// sign-up page, or with Shift held the registration form) and the hidden
// "IP Connect". Results: 1 Sign in, 2 Cancel, 7 registration completed (or
// IP Connect).
class CLoginDlg : public CDialog {
public:
    CLoginDlg(CUserData* record, QWidget* parent);

    std::string m_strUID;
    std::string m_strPWD;
    std::string m_strServer;
    int m_nAuto = 0;
    int m_nRegister = 0;

    // "0123" becomes "000000000123": dashes go, and a short number that
    // starts with 0 is padded with zeros to 12 digits.
    static std::string NormaliseTNumber(const std::string& text);
    // The sign-up page's address: string 3002, the software ID and the
    // program version ("?SID=%s&VER=%X%X%X").
    static std::string SignUpAddress();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnCancel() override;

private:
    void OnMoreInfo();
    void OnIpConnect();
    void RecordCheckBox();

    CUserData* m_record;
};
