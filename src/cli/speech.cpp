// The speaking program is started by a child that starts the real program
// and exits at once: the session reaps that child straight away, so nothing
// waits for the speech and no finished program lingers as a zombie.

#include "speech.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace kestrune::cli {
namespace {

// Languages whose espeak-ng voice has another name than the language code.
struct VoiceName {
    std::string_view language;
    std::string_view voice;
};
constexpr std::array kRenamed{VoiceName{"zh", "cmn"}, VoiceName{"yue", "yue"},
                              VoiceName{"no", "nb"}, VoiceName{"nb", "nb"}};

// Language codes espeak-ng has a voice for under the same name.
constexpr std::string_view kVoices[] = {
    "af", "am", "an", "ar", "as", "az", "ba", "be", "bg", "bn", "bs", "ca", "cs", "cy", "da",
    "de", "el", "en", "eo", "es", "et", "eu", "fa", "fi", "fr", "ga", "gd", "gn", "gu", "he",
    "hi", "hr", "ht", "hu", "hy", "ia", "id", "is", "it", "ja", "ka", "kk", "kl", "kn", "ko",
    "ku", "ky", "la", "lb", "lt", "lv", "mi", "mk", "ml", "mr", "ms", "mt", "my", "ne", "nl",
    "om", "or", "pa", "pl", "pt", "ro", "ru", "sd", "si", "sk", "sl", "sq", "sr", "sv", "sw",
    "ta", "te", "th", "tk", "tn", "tr", "tt", "ug", "uk", "ur", "uz", "vi"};

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program as a path, found the way the shell would find it, or empty.
std::string locate(const std::string& program) {
    if (program.find('/') != std::string::npos) return executable(program) ? program : "";
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (executable(candidate)) return candidate;
        if (colon == std::string_view::npos) return "";
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string speech_voice(std::string_view language) {
    // "en-GB" and "en_US" speak with the language's voice.
    const auto primary = language.substr(0, language.find_first_of("-_"));
    std::string lower;
    for (char c : primary) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    for (const auto& r : kRenamed)
        if (r.language == lower) return std::string(r.voice);
    for (auto v : kVoices)
        if (v == lower) return lower;
    return "";
}

Speaker::Speaker() {
    const char* custom = std::getenv("KESTRUNE_SPEAK");
    custom_ = custom != nullptr && *custom != '\0';
    program_ = custom_ ? custom : "espeak-ng";
}

std::optional<std::string> Speaker::speak(std::string_view word, std::string_view language) {
    const std::string path = locate(program_);
    if (path.empty()) {
        if (warned_) return std::nullopt;
        warned_ = true;
        if (custom_)
            return fmt::format("Cannot speak: KESTRUNE_SPEAK names '{}', which was not found.",
                               program_);
        return "Cannot speak: espeak-ng is not installed (install it with: sudo apt install "
               "espeak-ng).";
    }
    std::vector<std::string> args{path};
    if (const auto voice = speech_voice(language); !voice.empty()) {
        args.push_back("-v");
        args.push_back(voice);
    }
    args.push_back("--");
    args.emplace_back(word);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return "Cannot speak: the speaking program could not be started.";
    if (child == 0) {
        if (::fork() == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execv(argv[0], argv.data());
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

}  // namespace kestrune::cli
