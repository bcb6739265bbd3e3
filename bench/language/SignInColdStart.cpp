// Cold start of the sign-in dialog: each run starts this program afresh
// (exec, dynamic loading of the libraries, Qt start-up, strings, dialog) and
// stops the clock when the dialog is shown and painted; it reports the
// median and worst of the runs and the resident memory at that moment. The
// same is measured for a bare QDialog, the floor Qt itself sets.
//   bench_language_signin [RUNS]
#include <Language.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ThreadLocale.h"

namespace {

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Child: shows the dialog, reports "rss" once it is painted, and ends.
int ShowOnce(int argc, char** argv, bool signIn, bool japanese) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SetThreadLocale(japanese ? LOCALE_JAPANESE : LOCALE_ENGLISH_US);
    QApplication app(argc, argv);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        modal->grab();  // painted
        std::printf("%ld\n", ResidentKilobytes());
        std::fflush(stdout);
        _exit(0);
    });
    watch.start(0);
    if (signIn) {
        CUserData record;
        int registered = 0, autoSignIn = 0;
        OpenLoginDlg(&record, nullptr, registered, autoSignIn);
    } else {
        QDialog bare;
        bare.exec();
    }
    return 1;
}

struct Figures {
    std::vector<double> ms;
    long rssKb = 0;
};

Figures Measure(const char* self, const char* mode, int runs) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        int out[2];
        if (pipe(out) != 0) break;
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(self, self, mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char buffer[64] = {};
        const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
        const auto end = std::chrono::steady_clock::now();
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (n <= 0) continue;
        f.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        f.rssKb = std::max(f.rssKb, std::strtol(buffer, nullptr, 10));
    }
    std::sort(f.ms.begin(), f.ms.end());
    return f;
}

void Print(const char* name, const Figures& f) {
    if (f.ms.empty()) {
        std::printf("%-28s no run succeeded\n", name);
        return;
    }
    std::printf("%-28s median %7.1f ms   worst %7.1f ms   resident %6.1f MB   (%zu runs)\n", name,
                f.ms[f.ms.size() / 2], f.ms.back(), f.rssKb / 1024.0, f.ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--signin") == 0)
        return ShowOnce(argc, argv, true, false);
    if (argc == 2 && std::strcmp(argv[1], "--signin-ja") == 0)
        return ShowOnce(argc, argv, true, true);
    if (argc == 2 && std::strcmp(argv[1], "--bare") == 0) return ShowOnce(argc, argv, false, false);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("Cold start to a painted dialog (offscreen platform):\n");
    Print("sign-in dialog, English", Measure("/proc/self/exe", "--signin", runs));
    Print("sign-in dialog, Japanese", Measure("/proc/self/exe", "--signin-ja", runs));
    Print("bare QDialog (Qt floor)", Measure("/proc/self/exe", "--bare", runs));
    return 0;
}
