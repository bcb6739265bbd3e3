/*
 * Turns a backend text into a kind plus file names, or into an Invalid choice carrying a message
 * for the user.
 */
#include "platform/audio/AudioChoice.h"

#include <cstdlib>

namespace audio {

namespace {
std::string Trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    // A non-blank character is known to exist here, so the search from the end cannot fail.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

CAudioChoice Refused(std::string why) {
    CAudioChoice choice;
    choice.kind = CAudioChoice::Invalid;
    choice.error = std::move(why);
    return choice;
}
}  // namespace

CAudioChoice CAudioChoice::Parse(const std::string& given) {
    std::string text = given;
    if (text.empty()) {
        const char* env = std::getenv("TOVIRA_AUDIO");
        text = env ? env : "";
    }
    // Trimming comes after the environment lookup: a given text of blanks alone does not consult
    // the variable and selects PortAudio.
    text = Trimmed(text);
    const std::string usage = " (use portaudio, null or file:IN.wav,OUT.wav)";

    CAudioChoice choice;
    if (text.empty() || text == "portaudio") return choice;
    if (text == "null") {
        choice.kind = Null;
        return choice;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (text.rfind("file:", 0) == 0) {
        std::string files = text.substr(5);
        size_t comma = files.find(',');
        if (comma == std::string::npos) {
            return Refused("TOVIRA_AUDIO \"" + text +
                           "\": file: needs two names separated by a comma" + usage);
        }
        choice.kind = File;
        choice.inputPath = Trimmed(files.substr(0, comma));
        choice.outputPath = Trimmed(files.substr(comma + 1));
        // The split is at the first comma, so extra ones land in the second name: "file:a,b,c"
        // gives "a" and "b,c" and is refused.
        if (choice.outputPath.find(',') != std::string::npos) {
            return Refused("TOVIRA_AUDIO \"" + text + "\": file: takes two names, not more" +
                           usage);
        }
        // One name may be empty but not both, so "file:," is refused while "file:,OUT.wav" passes.
        if (choice.inputPath.empty() && choice.outputPath.empty()) {
            return Refused("TOVIRA_AUDIO \"" + text + "\": file: names no file" + usage);
        }
        return choice;
    }
    return Refused("TOVIRA_AUDIO \"" + text + "\" names no audio backend" + usage);
}

}  // namespace audio
