// tovira-cli: the console phone. See Usage() or run tovira-cli --help.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/cli/ConsoleCommand.h"
#include "app/cli/ConsolePhone.h"

namespace {
// A signal handler receives only the signal number, so the flag and the pipe it needs live at file
// scope.
std::atomic<bool> g_stop{false};
int g_stopPipe[2] = {-1, -1};
void OnSignal(int) {
    // Set before the byte is written, so a loop woken by the pipe already finds the flag true.
    g_stop = true;
    // A sign-in or command waiting on a silent server ends now, not at its
    // time-out; the sign-out that follows still goes out.
    CConsolePhone::StopNetworkWaits();
    // The descriptor is -1 when the pipe could not be made; the flag is then still set, and only
    // the wake-up is missing.
    if (g_stopPipe[1] >= 0) {
        const char byte = 1;
        // The pipe does not block, so a full one cannot hang the handler. The result can be
        // ignored: a full pipe already has bytes waiting that keep its read end readable.
        [[maybe_unused]] const ssize_t n = write(g_stopPipe[1], &byte, 1);
    }
}

void Usage(FILE* out) {
    std::fputs(
        "Usage: tovira-cli [T-NUMBER] [--auto-answer] [--script FILE]\n"
        "\n"
        "The Tovira phone on a terminal: signs in to the service's lobby, shows your\n"
        "buddies and their presence, places and answers calls (buddies, SIP addresses,\n"
        "telephones through the service's gateway), prints one line per event and\n"
        "reads commands from standard input, one per line.\n"
        "\n"
        "  T-NUMBER        the account to sign in with (default: the one saved by the\n"
        "                  last sign-in)\n"
        "  --auto-answer   answer incoming calls at once\n"
        "  --script FILE   read the commands from FILE instead of standard input\n"
        "  --help          this text\n"
        "\n"
        "The password is never given on the command line, where other users of the\n"
        "machine could read it. It comes from the environment variable TOVIRA_PASSWORD,\n"
        "else from the saved user record (the last successful sign-in stores it,\n"
        "protected for this user), else from a prompt that does not echo.\n"
        "\n",
        out);
    std::fputs(CConsoleCommand::Summary(), out);
    std::fputs(
        "\n"
        "The end of input (Ctrl-D, or the end of the script) hangs up, signs out and\n"
        "exits with 0; so do Ctrl-C and SIGTERM. Exit codes: 0 done, 1 a scripted wait\n"
        "timed out, 2 the sign-in failed, 3 the session failed or the lobby signed us\n"
        "out, 64 bad arguments.\n"
        "\n"
        "Environment:\n"
        "  TOVIRA_PASSWORD   the password (see above)\n"
        "  TOVIRA_AUDIO      portaudio (the default devices), null (silence), or\n"
        "                    file:IN.wav,OUT.wav (8000 Hz mono 16-bit; OUT records\n"
        "                    what was played)\n"
        "  TOVIRA_DEBUG=1    debug output on standard error (TOVIRA_DEBUG_FILE=path)\n"
        "  TOVIRA_DEPLOYMENT a file of name=value lines naming the service's servers\n",
        out);
}

// Reads a line from the terminal without echo; "" when there is none.
std::string AskPassword(const std::string& uid) {
    // Piped input holds the commands, so asking there would swallow the first of them as the
    // password.
    if (!isatty(STDIN_FILENO)) return "";
    // The prompt goes to standard error, which keeps it out of the event lines on standard output.
    std::fprintf(stderr, "Password for %s: ", uid.c_str());
    std::fflush(stderr);
    termios saved{};
    // Remembers whether the settings could be read, since only then is there a state to change and
    // later put back.
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Only the echo is switched off; line editing and the Ctrl-C key keep working as the
        // terminal had them.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed but not yet read, so earlier keystrokes do not
        // become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string password;
    std::getline(std::cin, password);
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line is ended here.
    std::fputs("\n", stderr);
    return password;
}
}  // namespace

int main(int argc, char** argv) {
    CConsoleOptions options;
    // Arguments act from left to right: --help ends the program once it is reached, but a bad
    // argument before it wins and gives 64. A --script without a file name after it falls through
    // to the unknown-argument branch.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--auto-answer") {
            options.autoAnswer = true;
        } else if (arg == "--script" && i + 1 < argc) {
            options.scriptPath = argv[++i];
        } else if (arg.rfind("--password", 0) == 0) {
            // The test above is for a prefix, so "--password=x" is refused like "--password"
            // alone, and the message does not repeat the value.
            std::fprintf(stderr,
                         "tovira-cli: the password is never taken from the command line (use "
                         "TOVIRA_PASSWORD)\n");
            return 64;
        } else if (!arg.empty() && arg[0] != '-' && options.uid.empty()) {
            // This branch is entered only while uid is empty, so a second number ends up as an
            // unknown argument.
            if (arg.size() != 12 || arg.find_first_not_of("0123456789") != std::string::npos) {
                std::fprintf(stderr, "tovira-cli: a T-number has 12 digits\n");
                return 64;
            }
            options.uid = arg;
        } else {
            std::fprintf(stderr, "tovira-cli: unknown argument (see tovira-cli --help)\n");
            return 64;
        }
    }
    // An unset variable leaves the password empty, which passes the choice on to the saved record
    // and then to the prompt.
    if (const char* password = std::getenv("TOVIRA_PASSWORD")) options.password = password;
    options.askPassword = AskPassword;
    // Made before the handlers are installed, so a signal never meets a half-built pipe. On
    // failure both ends are -1, which OnSignal tests for.
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With SIGPIPE ignored, writing to a connection or pipe closed at the other end returns an
    // error instead of killing the process before it can sign out.
    std::signal(SIGPIPE, SIG_IGN);
    CConsolePhone phone;
    phone.SetStopWakeFd(g_stopPipe[0]);
    return phone.Run(options, g_stop);
}
