#pragma once
#include <string>

#include "qtglue/Dialog.h"

class CUserData;

// The registration form (template 1000): buddy name, e-mail, country,
// postal code, names, telephone and birth date (month, day, year in
// English; year, month, day in Japanese). The T-number field shows only
// when both Shift keys are held as the form opens.
class CRegistrationDlg : public CDialog {
public:
    explicit CRegistrationDlg(QWidget* parent);

    // Copies what was entered into the record; the birth date only when
    // year, month and day are all given.
    void CopyInto(CUserData& record) const;

    bool TNumberShown() const { return m_tnumberShown; }

    std::string m_strUID;
    std::string m_strNIC;
    std::string m_strMIL;
    std::string m_strZIP;
    std::string m_strFNM;
    std::string m_strLNM;
    std::string m_strTEL;
    int m_nCCD = -1;
    int m_nYear = 0;
    int m_nMonth = 0;
    int m_nDay = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    // Reads a date field as an integer (empty is 0) and checks its range
    // when it is not 0; false after a failure.
    bool ReadDatePart(CDataExchange* dx, unsigned control, int& value, int low, int high);

    bool m_tnumberShown = false;
};
