#pragma once
#include <string>

namespace procbench {

// A fresh folder under the temporary directory, removed with its contents
// at the end unless TOVIRA_BENCH_KEEP is set (its path is then printed).
class CScratchDir {
public:
    explicit CScratchDir(const std::string& prefix);
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace procbench
