/*
 * Unpacks an untrusted pack archive, from a file or from memory, into a staging folder through
 * libarchive. ExtractPack and ExtractPackMemory check the size and leading bytes, open a reader
 * for the detected format and hand it to ExtractEntries, which walks the headers in order. Each
 * entry is vetted by CheckEntryKind and EntryComponents, the first one fixes the single theme
 * folder through EnsureTop, and file data is streamed by WriteEntryFile. A TExtraction carries the
 * open folder descriptors and the running counts across these calls, and every refusal raises
 * EPackError.
 */
#include "messenger/PackArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "messenger/PackSupport.h"

namespace vex {

using namespace pack;

namespace {

// Lets TArchivePtr free the libarchive reader on every exit path, including when extraction raises
// EPackError.
struct TArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveFree>;

enum class TPackFormat { Unknown, TarGz, Zip };

// The reader is chosen from the leading bytes alone, never from a file name; fewer bytes than a
// test needs (n is 0 for an empty or unreadable file) gives Unknown, and the zip test accepts
// either of two values for bytes 2 and 3.
TPackFormat DetectFormat(const unsigned char* head, size_t n) {
    if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return TPackFormat::TarGz;
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return TPackFormat::Zip;
    return TPackFormat::Unknown;
}

// Only the detected filter and format are enabled, so libarchive is not asked to recognise any
// other format; a null reader is reported as bad_alloc.
TArchivePtr NewReader(TPackFormat format) {
    TArchivePtr a(archive_read_new());
    if (!a) throw std::bad_alloc();
    if (format == TPackFormat::TarGz) {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    } else {
        archive_read_support_format_zip(a.get());
    }
    return a;
}

// libarchive may have no message set, and a null pointer must not reach the std::string
// constructor.
std::string ArchiveError(archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
}

// One extraction under way: the staging folder, the theme folder once the
// first entry has named it, and the counts the limits apply to.
struct TExtraction {
    TExtraction(archive* a, const TPackLimits& limits) : Archive(a), Limits(limits) {}
    archive* Archive;
    // Held by reference: the limits passed to ExtractPack must live as long as this object, which
    // ExtractEntries keeps local.
    const TPackLimits& Limits;
    // The staging folder; the theme folder is created relative to this descriptor, not by path.
    TFd Dir;
    // Opened by EnsureTop; every file is created relative to it.
    TFd TopDir;
    // Empty until the first named entry, which is how EnsureTop recognises that entry.
    std::string Top;
    int Entries = 0;
    int64_t Total = 0;
    // One 64 KiB chunk buffer reused for every file of the pack.
    std::vector<char> Buffer = std::vector<char>(64 * 1024);
};

// Refuses links, anything but regular files and folders, and a file whose
// announced size is over the limit. Returns the entry's type.
mode_t CheckEntryKind(archive_entry* e, const std::string& shown, const TPackLimits& limits) {
    if (archive_entry_hardlink(e)) Fail(TPackError::UnsafeEntry, "hard link entry " + shown);
    if (archive_entry_symlink(e)) Fail(TPackError::UnsafeEntry, "symbolic link entry " + shown);
    const mode_t type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR)
        Fail(TPackError::UnsafeEntry, "entry " + shown + " is not a regular file or folder");
    // The announced size is checked only when the header sets one; WriteEntryFile still counts the
    // bytes actually unpacked.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > limits.MaxFileBytes)
        Fail(TPackError::TooLarge, "entry " + shown + " claims " + std::to_string(archive_entry_size(e)) + " bytes");
    return type;
}

// Splits an entry's path into its components: a leading "./" is harmless,
// anything else that could leave the folder is refused, and so is anything
// deeper than <folder>/<file>. Empty for the archive's own root folder.
std::vector<std::string> EntryComponents(std::string_view path, mode_t type, const std::string& shown) {
    // An absolute path is refused outright rather than stripped.
    if (!path.empty() && path[0] == '/') Fail(TPackError::UnsafeEntry, "absolute path " + shown);
    while (path.substr(0, 2) == "./") path.remove_prefix(2);
    // Example: "./theme/" ends as "theme", while "./" or "." ends empty, which is accepted only
    // for a folder, the archive's root.
    if (path == ".") path = {};
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) {
        if (type == AE_IFDIR) return {};
        Fail(TPackError::UnsafeEntry, "entry without a name");
    }
    std::vector<std::string> parts;
    // Splits on every slash and lets IsSafeComponent judge each part, so "a//b" hands it an empty
    // part and "a/../b" hands it "..".
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!IsSafeComponent(part)) Fail(TPackError::UnsafeEntry, "unsafe path " + shown);
        parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Example: the file "theme/a.png" gives two parts and passes; the folder "theme/sub" or the
    // file "theme/sub/a.png" is refused, so no subfolder is ever created.
    if (parts.size() > 2 || (parts.size() == 2 && type == AE_IFDIR))
        Fail(TPackError::NotAPack, "entry " + shown + " lies deeper than the theme folder");
    return parts;
}

// The first entry names the theme folder, which is created then; every later
// entry must lie in the same folder.
void EnsureTop(TExtraction& x, const std::string& name) {
    if (x.Top.empty()) {
        if (name[0] == '.') Fail(TPackError::NotAPack, "the theme folder " + Quote(name) + " is hidden");
        // mkdirat fails if the name already exists, so `into` must start empty; reopening with
        // O_NOFOLLOW keeps a link from standing in for the folder.
        if (::mkdirat(x.Dir.Get(), name.c_str(), 0755) != 0)
            Fail(TPackError::CannotWrite, "cannot create the theme folder: " + ErrnoText(errno));
        x.TopDir.Reset(::openat(x.Dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (x.TopDir.Get() < 0) Fail(TPackError::CannotWrite, "cannot open the theme folder: " + ErrnoText(errno));
        x.Top = name;
    } else if (name != x.Top) {
        Fail(TPackError::NotAPack, "the pack holds a second top-level entry " + Quote(name));
    }
}

// Writes the data of the current entry into the new file `name` of the theme
// folder, counting it against the limits.
void WriteEntryFile(TExtraction& x, const std::string& name, const std::string& shown) {
    // O_CREAT with O_EXCL only ever makes a new file, so a repeated name surfaces as EEXIST and is
    // refused instead of overwriting the earlier one.
    TFd out(::openat(x.TopDir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.Get() < 0) {
        if (errno == EEXIST) Fail(TPackError::UnsafeEntry, "duplicate entry " + shown);
        Fail(TPackError::CannotWrite, "cannot create " + shown + ": " + ErrnoText(errno));
    }
    int64_t fileBytes = 0;
    for (;;) {
        // Checked per chunk so that a large entry stops promptly once installations are cancelled.
        CheckPackInstallationsCancelled();
        la_ssize_t n = archive_read_data(x.Archive, x.Buffer.data(), x.Buffer.size());
        if (n == 0) break;
        if (n < 0) Fail(TPackError::NotAPack, "damaged data in " + shown + ": " + ArchiveError(x.Archive));
        fileBytes += n;
        x.Total += n;
        // Both limits are checked before the chunk is written, so the chunk that crosses a limit
        // never reaches disk; with the default 4 << 20, a file already holding 4194304 bytes fails
        // on its next non-empty chunk.
        if (fileBytes > x.Limits.MaxFileBytes)
            Fail(TPackError::TooLarge,
                 "entry " + shown + " unpacks to more than " + std::to_string(x.Limits.MaxFileBytes) + " bytes");
        if (x.Total > x.Limits.MaxTotalBytes)
            Fail(TPackError::TooLarge,
                 "the pack unpacks to more than " + std::to_string(x.Limits.MaxTotalBytes) + " bytes");
        if (!WriteAll(out.Get(), x.Buffer.data(), static_cast<size_t>(n)))
            Fail(TPackError::CannotWrite, "cannot write " + shown + ": " + ErrnoText(errno));
    }
    // A failed close counts as a failed write of that entry.
    if (!out.Close()) Fail(TPackError::CannotWrite, "cannot write " + shown + ": " + ErrnoText(errno));
}

// Unpacks one entry whose header has been read.
void ExtractEntry(TExtraction& x, archive_entry* e) {
    // The UTF-8 name is preferred, with the raw name as a fallback when libarchive gives no UTF-8
    // form.
    const char* rawName = archive_entry_pathname_utf8(e);
    if (!rawName) rawName = archive_entry_pathname(e);
    if (!rawName) Fail(TPackError::UnsafeEntry, "an entry without a readable name");
    const std::string_view path(rawName);
    const std::string shown = Quote(path);
    const mode_t type = CheckEntryKind(e, shown, x.Limits);
    const std::vector<std::string> parts = EntryComponents(path, type, shown);
    if (parts.empty()) return;  // the archive's own root
    EnsureTop(x, parts[0]);
    // With one component the entry may only be the theme folder itself; a loose file is refused
    // even though EnsureTop has already taken its name.
    if (parts.size() == 1) {
        if (type != AE_IFDIR) Fail(TPackError::NotAPack, "file " + shown + " outside the theme folder");
        return;
    }
    WriteEntryFile(x, parts[1], shown);
}

// Unpacks the entries of an open archive into the folder `into`.
std::string ExtractEntries(archive* a, const std::string& into, const TPackLimits& limits) {
    TExtraction x(a, limits);
    // O_NOFOLLOW refuses a staging folder whose last component is a symbolic link.
    x.Dir.Reset(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (x.Dir.Get() < 0) Fail(TPackError::CannotWrite, "cannot open the staging folder: " + ErrnoText(errno));
    for (;;) {
        CheckPackInstallationsCancelled();
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        // Codes from ARCHIVE_WARN up are accepted; only worse ones end the extraction.
        if (r < ARCHIVE_WARN) Fail(TPackError::NotAPack, "damaged archive: " + ArchiveError(a));
        // Counted before the entry is vetted, so folders and the root entry count against
        // MaxEntries too.
        if (++x.Entries > limits.MaxEntries)
            Fail(TPackError::TooLarge, "the pack has more than " + std::to_string(limits.MaxEntries) + " entries");
        ExtractEntry(x, e);
    }
    // No entry named a folder, for example an archive that holds nothing or only "./".
    if (x.Top.empty()) Fail(TPackError::NotAPack, "the archive is empty");
    return x.Top;
}

}  // namespace

std::string ExtractPack(const std::string& archiveFile, const std::string& into, const TPackLimits& limits) {
    TFd fd(::open(archiveFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) Fail(TPackError::Download, "cannot open the downloaded pack: " + ErrnoText(errno));
    struct stat st;
    // fstat on the open descriptor checks the very file that libarchive will read.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(TPackError::NotAPack, "the pack is not a file");
    if (st.st_size > limits.MaxPackBytes)
        Fail(TPackError::TooLarge, "the pack file has " + std::to_string(st.st_size) + " bytes");
    unsigned char head[4] = {};
    // pread leaves the file offset at 0 for libarchive; a short read or an error (n of -1 becomes
    // 0) can leave too few bytes for a test, giving Unknown.
    ssize_t n = ::pread(fd.Get(), head, sizeof head, 0);
    TPackFormat format = DetectFormat(head, n > 0 ? static_cast<size_t>(n) : 0);
    if (format == TPackFormat::Unknown) Fail(TPackError::NotAPack, "the file is neither a .tar.gz nor a .zip archive");
    TArchivePtr a = NewReader(format);
    if (archive_read_open_fd(a.get(), fd.Get(), 64 * 1024) != ARCHIVE_OK)
        Fail(TPackError::NotAPack, "cannot read the archive: " + ArchiveError(a.get()));
    return ExtractEntries(a.get(), into, limits);
}

std::string ExtractPackMemory(const void* data, size_t size, const std::string& into, const TPackLimits& limits) {
    // The cast allows the comparison with the signed limit.
    if (static_cast<int64_t>(size) > limits.MaxPackBytes)
        Fail(TPackError::TooLarge, "the pack has " + std::to_string(size) + " bytes");
    TPackFormat format = DetectFormat(static_cast<const unsigned char*>(data), size);
    if (format == TPackFormat::Unknown) Fail(TPackError::NotAPack, "the data is neither a .tar.gz nor a .zip archive");
    TArchivePtr a = NewReader(format);
    if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK)
        Fail(TPackError::NotAPack, "cannot read the archive: " + ArchiveError(a.get()));
    return ExtractEntries(a.get(), into, limits);
}

}  // namespace vex
