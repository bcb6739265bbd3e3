// The Tovira program. Its main window is not part of this build yet; on a
// terminal the console phone, tovira-cli, places and answers calls.
#include <cstdio>

int main() {
    std::fprintf(stderr,
                 "tovira: the main window is not part of this build yet.\n"
                 "The console phone does everything on a terminal: tovira-cli --help\n");
    return 64;
}
