#pragma once
#include <string>

namespace service {

// The development service sends no real mail: the welcome mail of a new
// account (its T-number and first password) is written as a file
// "<T-number>.eml" (mode 0600) into the outbox folder for the tester.
class Outbox {
public:
    explicit Outbox(std::string folder) : m_folder(std::move(folder)) {}
    // False when the folder or the file cannot be written.
    bool WriteWelcome(const std::string& mail, const std::string& uid,
                      const std::string& password) const;
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
};

}  // namespace service
