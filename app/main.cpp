// The Tovira program. The user interface arrives with the main-window work;
// until then the program says plainly what it can and cannot do.
#include <cstdio>

int main() {
    std::puts("tovira: the libraries are built; the main window is not part of this build yet.");
    return 0;
}
