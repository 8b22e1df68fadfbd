// Text rules every reader shares: reading a file as UTF-8 and splitting lines.

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "importer/importer.hpp"

namespace kestrune {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

namespace {

// A word list of many megabytes is read into huge pages where the system
// gives them on request (transparent huge pages in "madvise" mode): on a
// virtual machine the first write to each 4 KB page of fresh memory can
// cost more than reading that page from the file. Advice only; where huge
// pages are off or always on, nothing changes.
void prefer_huge_pages(std::string& buffer) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::io(std::strerror(errno)));

    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        text.reserve(static_cast<std::size_t>(st.st_size));
        prefer_huge_pages(text);
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(Error::io(std::strerror(err)));
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);

    if (!valid_utf8(text)) return std::unexpected(Error::io("stream did not contain valid UTF-8"));
    return text;
}

std::string default_language() {
    return "en";
}

}  // namespace kestrune
