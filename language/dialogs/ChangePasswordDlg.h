#pragma once
#include <string>

#include "qtglue/Dialog.h"

// The change-password dialog (template 1004): the new password twice;
// "Confirm" ends with 1 only when both are valid and equal.
class CChangePasswordDlg : public CDialog {
public:
    explicit CChangePasswordDlg(QWidget* parent);

    std::string m_strNew;
    std::string m_strAgain;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};
