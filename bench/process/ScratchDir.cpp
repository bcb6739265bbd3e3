/*
 * Creates a uniquely named folder on construction and removes it on destruction, unless an
 * environment variable asks to keep it.
 */
#include "bench/process/ScratchDir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace procbench {

CScratchDir::CScratchDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    // mkdtemp replaces the X characters in place, hence the writable, terminated copy. On failure
    // the path stays empty and the destructor does nothing.
    if (mkdtemp(text.data())) m_path = text.data();
}

CScratchDir::~CScratchDir() {
    if (m_path.empty()) return;
    if (std::getenv("TOVIRA_BENCH_KEEP")) {
        std::fprintf(stderr, "kept %s\n", m_path.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace procbench
