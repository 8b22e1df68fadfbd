// Finding the collection: the file's first bytes say whether it is a zip
// package, a zstd-compressed collection, a SQLite collection or text. A
// collection inside a package, or compressed, is written into a private
// temporary directory under a fixed name (never a member's name), with a cap
// on its size, and the directory is removed when reading is done.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <zstd.h>
#include <type_traits>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

#include "anki/anki_import.hpp"
#include "importer/importer.hpp"

namespace kestrune::anki {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kZipMagic = "PK\x03\x04";
constexpr std::string_view kEmptyZipMagic = "PK\x05\x06";
constexpr std::string_view kZstdMagic = "\x28\xb5\x2f\xfd";
// The explicit length keeps the closing NUL: the text is 15 characters, and a view built from the
// bare literal would stop there and match without the 16th byte.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// A directory only this user can enter, removed with everything in it.
class TempDir {
public:
    static Result<TempDir> make() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "kestrune-anki-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
        // string, and creates the directory with access for its owner alone.
        if (!::mkdtemp(pattern.data()))
            return std::unexpected(
                Error::io(fmt::format("cannot create a temporary directory in {}: {}",
                                      base.string(), std::strerror(errno))));
        return TempDir(pattern);
    }
    // A moved-from path has no specified content, so it is cleared by hand. Otherwise the source's
    // destructor could remove the directory that the new object now owns.
    TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // The overload with an error code is used so that a failed removal is ignored and nothing
        // is thrown from the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit TempDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// Receives bytes into a new file, refusing to grow past the cap.
class CappedFile {
public:
    CappedFile(const fs::path& path, std::uint64_t cap) : cap_(cap) {
        // O_EXCL makes the open fail if anything, even a symbolic link, already has this name. A
        // constructor cannot return the failure, so callers ask opened() right afterwards, while
        // errno still belongs to this call.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    ~CappedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    Result<void> opened(const fs::path& path) const {
        if (fd_ >= 0) return {};
        return std::unexpected(
            Error::io(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno))));
    }
    Result<void> write(const void* data, std::size_t size) {
        // The size is counted before anything is written, so the block that would cross the cap
        // never reaches the disk. Reaching the cap exactly is allowed: with a cap of 100, blocks
        // of 60 and 40 pass, and one more byte is refused.
        written_ += size;
        if (written_ > cap_)
            return std::unexpected(Error::invalid_input(fmt::format(
                "the collection is larger than {} bytes once unpacked; refusing to unpack it",
                cap_)));
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // A write may take only part of the block, so the loop goes on from where it stopped;
            // an interrupted call is simply repeated.
            ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(Error::io(
                    fmt::format("cannot write a temporary file: {}", std::strerror(errno))));
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }
    Result<void> close() {
        int fd = fd_;
        // The descriptor is given up before closing, so the destructor does not close it a second
        // time, even when this close fails. The result is checked because some file systems report
        // a failed write only here; the destructor, which serves the early returns, ignores it.
        fd_ = -1;
        if (::close(fd) != 0)
            return std::unexpected(
                Error::io(fmt::format("cannot write a temporary file: {}", std::strerror(errno))));
        return {};
    }

private:
    int fd_ = -1;
    std::uint64_t cap_;
    std::uint64_t written_ = 0;
};

// Bytes from some source: returns the count read, 0 at the end.
using ReadFn = std::function<Result<std::size_t>(char*, std::size_t)>;

// Copies in blocks of up to 65536 bytes until the source returns 0. An error from either side ends
// the copy at once.
Result<void> copy_plain(const ReadFn& read, CappedFile& out) {
    std::vector<char> buffer(1 << 16);
    while (true) {
        KESTRUNE_ASSIGN(auto n, read(buffer.data(), buffer.size()));
        if (n == 0) return {};
        KESTRUNE_TRY(out.write(buffer.data(), n));
    }
}

// Decodes in two phases: feed every block read through the decoder, then drain what it still
// holds. The size cap applies to the decoded bytes, so a small input that expands enormously is
// stopped by out.write during decoding.
Result<void> copy_zstd(const ReadFn& read, CappedFile& out) {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                      ZSTD_freeDStream);
    if (!stream) return std::unexpected(Error::io("cannot allocate a zstd decoder"));
    ZSTD_initDStream(stream.get());
    std::vector<char> in_buffer(ZSTD_DStreamInSize());
    std::vector<char> out_buffer(ZSTD_DStreamOutSize());
    // It starts non-zero so that input which never completes a frame counts as unfinished.
    std::size_t last = 1;  // 0 once a frame is complete
    bool any = false;
    // One decoder step: what it wrote goes out; returns how much that was.
    const auto step = [&](ZSTD_inBuffer& in) -> Result<std::size_t> {
        ZSTD_outBuffer o{out_buffer.data(), out_buffer.size(), 0};
        // The decoder returns 0 when a frame is fully decoded and flushed, an error code, or else
        // a hint of how much input it wants next. Only zero or non-zero matters here.
        last = ZSTD_decompressStream(stream.get(), &o, &in);
        if (ZSTD_isError(last))
            return std::unexpected(Error::invalid_input(fmt::format(
                "the compressed collection is damaged (zstd: {}); export it from Anki again",
                ZSTD_getErrorName(last))));
        KESTRUNE_TRY(out.write(out_buffer.data(), o.pos));
        return o.pos;
    };
    while (true) {
        KESTRUNE_ASSIGN(auto n, read(in_buffer.data(), in_buffer.size()));
        if (n == 0) break;
        any = true;
        // One step fills at most one output buffer, so a block may need several steps before its
        // input is used up. Input left after a finished frame starts the next frame.
        ZSTD_inBuffer in{in_buffer.data(), n, 0};
        while (in.pos < in.size) KESTRUNE_TRY(step(in));
    }
    // Flush what the decoder still holds.
    while (any && last != 0) {
        // With no input to offer, a step can only hand out buffered data. If it writes nothing and
        // the frame is still open, the input was cut short; without that test the loop would not
        // end.
        ZSTD_inBuffer in{nullptr, 0, 0};
        KESTRUNE_ASSIGN(auto written, step(in));
        if (written == 0 && last != 0)
            return std::unexpected(Error::invalid_input(
                "the compressed collection ends early (a truncated zstd frame); export it from "
                "Anki again"));
    }
    // With no input at all, last is still 1, but the drain loop is skipped because any is false,
    // so the caller gets this message and not the one about truncation.
    if (!any) return std::unexpected(Error::invalid_input("the compressed collection is empty"));
    return {};
}

Result<std::string> read_head(const fs::path& path, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(
            Error::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
    std::string head(size, '\0');
    in.read(head.data(), static_cast<std::streamsize>(size));
    // A file shorter than the request leaves zero bytes at the end of the buffer. They are cut off
    // here because detect_kind takes a NUL as a sign of binary: a text of 20 bytes must come back
    // as 20 bytes, not 512.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// libzip is opened when a package is read rather than linked: every other
// command, a shell prompt's among them, would otherwise load it and the
// libraries it needs at each start.
struct ZipLibrary {
    // The members take their types from the declarations in zip.h. decltype does not evaluate its
    // operand, so naming the functions here creates no need to link the library.
    decltype(&::zip_open) open;
    decltype(&::zip_discard) discard;
    decltype(&::zip_name_locate) name_locate;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_strerror) strerror;
    decltype(&::zip_file_get_error) file_get_error;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_error_fini) error_fini;
};

// The library, loaded once; null when it cannot be.
const ZipLibrary* zip_library() {
    // The initializer runs once, even with several threads, and a failure is remembered as well:
    // later calls return null without another attempt. The handle is not closed after a successful
    // load, since the function pointers are valid only while the library stays loaded.
    static const ZipLibrary* loaded = []() -> const ZipLibrary* {
        void* handle = nullptr;
        for (const char* name : {"libzip.so.4", "libzip.so.5", "libzip.so"}) {
            // RTLD_NOW makes unresolved references fail here and not at a later call. RTLD_LOCAL
            // keeps the library's symbols out of the lookup for libraries loaded afterwards.
            handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle) break;
        }
        if (!handle) return nullptr;
        static ZipLibrary z{};
        bool found = true;
        // The target type comes from the member passed in. A single missing symbol makes the whole
        // table unusable, so callers need to test only the table for null and not its members.
        auto bind = [&](auto& fn, const char* symbol) {
            void* address = ::dlsym(handle, symbol);
            if (!address) found = false;
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(address);
        };
        bind(z.open, "zip_open");
        bind(z.discard, "zip_discard");
        bind(z.name_locate, "zip_name_locate");
        bind(z.fopen_index, "zip_fopen_index");
        bind(z.fread, "zip_fread");
        bind(z.fclose, "zip_fclose");
        bind(z.strerror, "zip_strerror");
        bind(z.file_get_error, "zip_file_get_error");
        bind(z.error_init_with_code, "zip_error_init_with_code");
        bind(z.error_strerror, "zip_error_strerror");
        bind(z.error_fini, "zip_error_fini");
        return found ? &z : nullptr;
    }();
    return loaded;
}

struct ZipCloser {
    // The table is not tested for null, because a zip_t exists only if the table was there to open
    // it. Discarding closes the archive without writing anything back.
    void operator()(zip_t* z) const { zip_library()->discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_library()->fclose(f); }
};

// The package version from `meta`: field 1, a varint. None when absent.
Result<std::optional<std::uint64_t>> package_version(zip_t* zip) {
    const ZipLibrary* z = zip_library();
    zip_int64_t index = z->name_locate(zip, "meta", 0);
    // A missing member is not an error: read_package then chooses the collection by the member
    // names it finds.
    if (index < 0) return std::optional<std::uint64_t>();
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        z->fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
    if (!file)
        return std::unexpected(Error::invalid_input(
            "the package's meta member cannot be read; export it from Anki again"));
    std::array<unsigned char, 64> bytes{};
    zip_int64_t n = z->fread(file.get(), bytes.data(), bytes.size());
    // 0x08 is the tag of field 1 with the varint type (1 << 3 | 0), and at least one value byte
    // must follow it. A failed read gives a negative count and ends here too.
    if (n < 2 || bytes[0] != 0x08)
        return std::unexpected(Error::invalid_input(
            "the package's meta member holds no version; export it from Anki again"));
    std::uint64_t value = 0;
    // Each byte carries seven bits, lowest group first, and a set high bit means that more follow.
    // The bytes 08 03 give 3; 08 ac 02 give 0x2c + (2 << 7) = 300. The shift limit keeps the shift
    // below the width of the value, and a number whose last byte is absent falls through to the
    // error.
    for (zip_int64_t i = 1, shift = 0; i < n && shift < 64; ++i, shift += 7) {
        value |= std::uint64_t{bytes[static_cast<std::size_t>(i)] & 0x7fu} << shift;
        if ((bytes[static_cast<std::size_t>(i)] & 0x80u) == 0) return std::optional(value);
    }
    return std::unexpected(Error::invalid_input(
        "the package's meta member holds no version; export it from Anki again"));
}

Result<AnkiImport> read_package(const fs::path& path, const ReadOptions& options) {
    const ZipLibrary* z = zip_library();
    if (!z)
        return std::unexpected(Error::io(fmt::format(
            "{} is a zip package, and reading one needs libzip, which could not be loaded: "
            "install it (sudo apt install libzip4) and try again",
            path.string())));
    int code = 0;
    // The consistency flag makes libzip check the archive more strictly and refuse to open it when
    // its records disagree. The declaration order matters below as well: member files are declared
    // after the archive, so they are closed before it.
    std::unique_ptr<zip_t, ZipCloser> zip(z->open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip) {
        zip_error_t error;
        z->error_init_with_code(&error, code);
        // The text belongs to the error object, so it is copied into a string before error_fini
        // releases it.
        std::string why = z->error_strerror(&error);
        z->error_fini(&error);
        return std::unexpected(Error::invalid_input(fmt::format(
            "{} starts like a zip package but cannot be read as one ({}); it may be truncated: "
            "export it from Anki again",
            path.string(), why)));
    }
    KESTRUNE_ASSIGN(auto version, package_version(zip.get()));
    auto has = [&](const char* name) { return z->name_locate(zip.get(), name, 0) >= 0; };
    const char* member = nullptr;
    bool compressed = false;
    // A version in the package decides the member; the names are consulted only when there is no
    // version or it is 0. The presence test comes before the test for newer versions, so a version
    // 4 package lacking the member gets the first message.
    if (version && *version >= 3) {
        if (!has("collection.anki21b"))
            return std::unexpected(Error::invalid_input(fmt::format(
                "{} holds only the placeholder collection that asks to update Anki, not the "
                "real one (collection.anki21b is missing); export it from Anki again",
                path.string())));
        if (*version > 3)
            return std::unexpected(Error::invalid_input(fmt::format(
                "{} is an Anki package of version {}, newer than this importer reads (1 to 3); "
                "export it with \"Support older Anki versions\" checked",
                path.string(), *version)));
        member = "collection.anki21b";
        compressed = true;
    } else if (version && *version == 2) {
        member = "collection.anki21";
    } else if (version && *version == 1) {
        member = "collection.anki2";
    } else if (has("collection.anki21b") && !has("collection.anki21")) {
        member = "collection.anki21b";
        compressed = true;
    } else if (has("collection.anki21")) {
        member = "collection.anki21";
    } else {
        member = "collection.anki2";
    }
    // Versions 1 and 2 and the last fallback choose a name without looking for it, so its absence
    // shows up here.
    zip_int64_t index = z->name_locate(zip.get(), member, 0);
    if (index < 0)
        return std::unexpected(Error::invalid_input(fmt::format(
            "{} is a zip file without an Anki collection (no {}); is it an .apkg or .colpkg "
            "exported from Anki?",
            path.string(), member)));
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        z->fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        return std::unexpected(Error::invalid_input(
            fmt::format("{} cannot be read from the package ({}); export it from Anki again",
                        member, z->strerror(zip.get()))));

    // The directory must live until read_collection has returned, as its destructor deletes the
    // file being read. It is therefore declared outside the block that writes the file.
    KESTRUNE_ASSIGN(auto dir, TempDir::make());
    const fs::path target = dir.path() / "collection";
    {
        CappedFile out(target, options.max_collection_bytes);
        KESTRUNE_TRY(out.opened(target));
        // The lambda holds a plain pointer to the open member, which file keeps open for the whole
        // copy. Damage inside the member may surface only during these reads, so a negative count
        // is reported as a bad package.
        ReadFn read = [z, f = file.get()](char* buf, std::size_t size) -> Result<std::size_t> {
            zip_int64_t n = z->fread(f, buf, size);
            if (n < 0)
                return std::unexpected(Error::invalid_input(fmt::format(
                    "the package is damaged or incomplete ({}); export it from Anki again",
                    z->error_strerror(z->file_get_error(f)))));
            return static_cast<std::size_t>(n);
        };
        KESTRUNE_TRY(compressed ? copy_zstd(read, out) : copy_plain(read, out));
        // Closing comes before read_collection opens the file by its path, so a late write error
        // stops the import before any reading starts.
        KESTRUNE_TRY(out.close());
    }
    return read_collection(target, options);
}

// Works as read_package does after choosing a member, except that the file itself is the zstd
// stream and no archive is involved.
Result<AnkiImport> read_compressed(const fs::path& path, const ReadOptions& options) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
    if (!in)
        return std::unexpected(
            Error::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
    KESTRUNE_ASSIGN(auto dir, TempDir::make());
    const fs::path target = dir.path() / "collection";
    {
        CappedFile out(target, options.max_collection_bytes);
        KESTRUNE_TRY(out.opened(target));
        ReadFn read = [f = in.get()](char* buf, std::size_t size) -> Result<std::size_t> {
            std::size_t n = std::fread(buf, 1, size, f);
            // fread returns 0 both at the end and on failure, and only ferror tells them apart.
            // Without this test a read error would look like a truncated or empty collection.
            if (n == 0 && std::ferror(f))
                return std::unexpected(Error::io("cannot read the compressed collection"));
            return n;
        };
        KESTRUNE_TRY(copy_zstd(read, out));
        KESTRUNE_TRY(out.close());
    }
    return read_collection(target, options);
}

}  // namespace

// Signatures are tried before text, because the zip ones contain no NUL and a short head could
// otherwise pass as text. An empty head matches nothing and gives Unknown.
InputKind detect_kind(std::string_view head) {
    if (head.starts_with(kZipMagic) || head.starts_with(kEmptyZipMagic)) return InputKind::Package;
    if (head.starts_with(kZstdMagic)) return InputKind::CompressedCollection;
    if (head.starts_with(kSqliteMagic)) return InputKind::Collection;
    std::string_view text = head;
    // A UTF-8 byte order mark is skipped so that a header line behind it is still seen.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Any leading # counts as a header, and such a head is not searched for NUL bytes.
    if (text.starts_with("#")) return InputKind::HeadedText;
    // Text has no NUL bytes; binary almost always has.
    if (!text.empty() && text.find('\0') == std::string_view::npos) return InputKind::PlainText;
    return InputKind::Unknown;
}

Result<AnkiImport> read_anki(const fs::path& path, const ReadOptions& options) {
    // The choice rests on the content alone, so a renamed file is still recognised. The readers
    // get the path, not these bytes, and open the file again from its start.
    KESTRUNE_ASSIGN(auto head, read_head(path, 512));
    switch (detect_kind(head)) {
        case InputKind::Package:
            return read_package(path, options);
        case InputKind::CompressedCollection:
            return read_compressed(path, options);
        case InputKind::Collection:
            return read_collection(path, options);
        case InputKind::HeadedText: {
            KESTRUNE_ASSIGN(auto text, read_text_file(path));
            return read_headed_text(text, options);
        }
        // Text without a header is recognised only to give a more helpful error than the general
        // one below.
        case InputKind::PlainText:
            return std::unexpected(Error::invalid_input(
                fmt::format("{} is text without header lines (no #separator: line); import it with "
                            "`kestrune import anki-tsv`",
                            path.string())));
        case InputKind::Unknown:
            break;
    }
    return std::unexpected(Error::invalid_input(fmt::format(
        "{} is not an Anki package, collection or text export (its first bytes are none of "
        "zip, zstd, SQLite or text); export it from Anki as .apkg, .colpkg or Notes in Plain "
        "Text",
        path.string())));
}

}  // namespace kestrune::anki
