// `card edit` without change options: the card goes to a temporary file, the
// learner's editor runs on it, and the saved text is read back with the
// strictness of the deck.v1 reader. The editor is started directly (no
// shell): its command is split at whitespace and the file is one more
// argument, so nothing in the card or the environment is ever run as shell
// text.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "cmd/commands.hpp"
#include "importer/writers.hpp"

extern char** environ;

namespace kestrune::cli {

namespace {

std::vector<std::string> editor_command() {
    for (const char* name : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(name);
        if (!value || is_blank(value)) continue;
        std::vector<std::string> words;
        std::istringstream in(value);
        for (std::string word; in >> word;) words.push_back(word);
        return words;
    }
    return {"vi"};
}

// A private temporary file holding `text`; its path.
Checked<std::string> write_temp(std::int64_t card_id, const std::string& text) {
    std::filesystem::path dir = "/tmp";
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) dir = tmpdir;
    std::string path = (dir / fmt::format("kestrune-card-{}-XXXXXX.json", card_id)).string();
    const int fd = ::mkstemps(path.data(), 5);
    if (fd < 0)
        return std::unexpected(Failure::message(std::strerror(errno))
                                   .with_context("cannot create a temporary file for the editor"));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return std::unexpected(
            Failure::message("write failed").with_context("cannot write the card for the editor"));
    }
    return path;
}

// Runs the editor on `path` and waits for it.
Outcome run_editor(const std::string& path) {
    auto words = editor_command();
    std::string shown = words.front();
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    std::string file = path;
    argv.push_back(file.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    pid_t pid = 0;
    if (int err = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0)
        return std::unexpected(Failure::message(std::strerror(err))
                                   .with_context(fmt::format("cannot run editor '{}'", shown)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Failure::message(std::strerror(errno))
                                       .with_context(fmt::format("lost editor '{}'", shown)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string how = WIFEXITED(status) ? fmt::format("exited with status {}", WEXITSTATUS(status))
                                        : fmt::format("was ended by signal {}", WTERMSIG(status));
    return std::unexpected(Failure::message(fmt::format("editor '{}' {}", shown, how)));
}

}  // namespace

Checked<std::optional<ImportCard>> edit_in_editor(const Card& card) {
    const std::string original = card_document(import_card_of(card));
    auto path = TRY_AS_FAILURE(write_temp(card.id, original));
    const std::string unchanged = fmt::format("card {} was not changed", card.id);

    if (auto ran = run_editor(path); !ran) {
        ::unlink(path.c_str());
        return std::unexpected(std::move(ran).error().with_context(unchanged));
    }
    auto text = read_text_file(path);
    if (!text) {
        ::unlink(path.c_str());
        return std::unexpected(Failure::context(unchanged, text.error()));
    }
    if (*text == original) {
        ::unlink(path.c_str());
        return std::optional<ImportCard>();
    }
    auto content = read_card_document(*text);
    if (!content) {
        // The learner's edit is kept, to be fixed and tried again.
        return std::unexpected(Failure::context(
            fmt::format("{}; the edited text is kept in {}", unchanged, path), content.error()));
    }
    ::unlink(path.c_str());
    return std::optional<ImportCard>(std::move(*content));
}

}  // namespace kestrune::cli
