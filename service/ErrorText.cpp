/*
 * Maps an error number to English text in two steps: the unbroken run 451 to 472 is looked up by
 * position in an array, the scattered numbers in a map. A number found in neither gives "Undefined
 * error", so the caller gets printable text for whatever int it passes.
 */
#include "service/ErrorText.h"

#include <map>

namespace service {

std::string ErrorText(int error) {
    // Order is the numbering here: entry i belongs to 451 + i, so 463 reads fields[12] and gives
    // "MIL obtained unsuccessful". An entry added or removed in the middle shifts the text of
    // every later number.
    static const char* const fields[] = {"UID", "PWD", "NIC", "GID", "SID", "LNM", "FNM", "SEX",
                                         "BLD", "JOB", "ITR", "BTH", "MIL", "ZIP", "CCD", "ULV",
                                         "PNT", "OLV", "ACT", "FID", "IPA", "AID"};
    // The bounds must match the 22 entries, since the index is not checked again.
    if (error >= 451 && error <= 472)
        return std::string(fields[error - 451]) + " obtained unsuccessful";
    // Built once, on the first call that gets this far, and constant afterwards, so threads can
    // search it without a lock.
    static const std::map<int, const char*> texts = {
        {481, "T-number or password is invalid"},
        {486, "ACT is invalid"},
        {496, "Certification is unsuccessful (496)"},
        {497, "Certification is unsuccessful (497)"},
        {498, "Time out. Please shut down application then reboot"},
        {501, "System error (501)"},
        {502, "System error (502)"},
        {511, "This T-Number is already in use, you cannot used this T-Number "},
        {512, "This E-mail address is already in use"},
        {513, "It was not processed with a server (513)"},
        {514, "It was not processed with a server (514)"},
        {522, "Renewal of registration information is unsuccessful (522)"},
        {531, "Deletion of registration information is unsuccessful (531)"},
        {553, "T-Number or password is wrong (553)"},
        {561, "This information already exists in Buddy list"},
        {562, "Buddy list addition is unsuccessful"},
        {563, "The specified user ID does not exist"},
        {566, "The user does not exit in Buddy list"},
        {568, "Data has not been deleted from an Buddy list"},
        {569, "You can not add yourself to your Buddy list"},
        {571, "Renewal of status information is unsuccessful (571)"},
        {581, "Receive history addition is unsuccessful (581)"},
    };
    const auto it = texts.find(error);
    return it == texts.end() ? "Undefined error" : it->second;
}

}  // namespace service
