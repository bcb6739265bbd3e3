// Replays a fuzz target over every file of the given folders or files once,
// so the kept corpus runs in CI with any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Supplied by the fuzz target linked with this main. The C linkage must match the target's
// definition.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An empty file is passed with size 0, where the data pointer may be null, so a target must accept
// that. The target's return value is ignored.
static int RunFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

// Returns the number of inputs run, adding up subfolders: two files beside a folder of three give
// 5. A missing path gives -1, which is passed up through every level.
static int RunPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: %s: not found\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) return RunFile(path);
    int n = 0;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Following these two entries would make the recursion endless.
            if (name == "." || name == "..") continue;
            const int r = RunPath(path + "/" + name);
            if (r < 0) return r;
            n += r;
        }
        closedir(d);
    }
    return n;
}

int main(int argc, char** argv) {
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        const int n = RunPath(argv[i]);
        // The first missing path ends the run, without a total.
        if (n < 0) return 1;
        total += n;
    }
    std::printf("replayed %d inputs\n", total);
    return 0;
}
