/*
 * Writes the welcome mail for a new account as a file named after its T-number, replacing an
 * earlier one.
 */
#include "service/Outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "service/DatabaseFiles.h"

namespace service {

bool Outbox::WriteWelcome(const std::string& mail, const std::string& uid,
                          const std::string& password) const {
    if (!EnsureDirectory(m_folder)) return false;
    const std::string path = JoinPath(m_folder, uid + ".eml");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open applies only to a file it creates; an existing one is restricted
    // here, before the password is written.
    if (fd < 0 || !RestrictToOwner(fd)) {
        if (fd >= 0) close(fd);
        return false;
    }
    const std::string text =
        "To: " + mail +
        "\nSubject: Welcome to Tovira\n\nYour account is ready.\n\nT-number: " + uid +
        "\nPassword: " + password + "\n\nPlease change the password after your first sign-in.\n";
    // A short write counts as a failure.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace service
