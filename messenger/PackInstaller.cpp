#include "messenger/PackInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

#include "messenger/MessengerContentInstallerLibrary_TLB.h"
#include "messenger/PackDownload.h"
#include "platform/StringList.h"

namespace vex {

HRESULT PackErrorCode(TPackError kind) {
    switch (kind) {
        case TPackError::Download: return MSGR_E_DOWNLOAD;
        case TPackError::TooLarge: return MSGR_E_TOOLARGE;
        case TPackError::NotAPack: return MSGR_E_NOTAPACK;
        case TPackError::UnsafeEntry: return MSGR_E_UNSAFEENTRY;
        case TPackError::BadTheme: return MSGR_E_BADTHEME;
        case TPackError::BadImage: return MSGR_E_BADIMAGE;
        case TPackError::CannotWrite: return MSGR_E_CANNOTWRITE;
    }
    return E_FAIL;
}

namespace {
std::atomic<bool> gCancelled{false};
}  // namespace

void SetPackInstallationsCancelled(bool cancelled) { gCancelled = cancelled; }

bool PackInstallationsCancelled() { return gCancelled; }

void CheckPackInstallationsCancelled() {
    if (gCancelled) throw EPackError(TPackError::Download, "cancelled because the program is closing");
}

namespace {

[[noreturn]] void Fail(TPackError kind, const std::string& message) { throw EPackError(kind, message); }

std::string ErrnoText(int e) { return std::strerror(e); }

// Closes a file descriptor on every path.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }
    // Closes and reports whether the close succeeded (delayed write errors).
    bool Close() {
        int fd = FFd;
        FFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int FFd;
};

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t need;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        if (i + need >= s.size()) return false;
        for (size_t k = 1; k <= need; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += need + 1;
    }
    return true;
}

// A single safe path component: not empty, not "." or "..", no separators or
// control characters, valid UTF-8, at most 255 bytes.
bool IsSafeComponent(std::string_view c) {
    if (c.empty() || c == "." || c == ".." || c.size() > 255) return false;
    for (char ch : c) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F || ch == '/' || ch == '\\') return false;
    }
    return IsValidUtf8(c);
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s.substr(0, 200)) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) out += '?';
        else out += ch;
    }
    if (s.size() > 200) out += "...";
    return out + "\"";
}

// ---- unpacking

struct TArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveFree>;

enum class TPackFormat { Unknown, TarGz, Zip };

TPackFormat DetectFormat(const unsigned char* head, size_t n) {
    if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return TPackFormat::TarGz;
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return TPackFormat::Zip;
    return TPackFormat::Unknown;
}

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

std::string ArchiveError(archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
}

// Unpacks the entries of an open archive into the folder `into`.
std::string ExtractEntries(archive* a, const std::string& into, const TPackLimits& limits) {
    TFd dir(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) Fail(TPackError::CannotWrite, "cannot open the staging folder: " + ErrnoText(errno));
    TFd topDir;
    std::string top;
    int entries = 0;
    int64_t total = 0;
    std::vector<char> buffer(64 * 1024);

    auto ensureTop = [&](const std::string& name) {
        if (top.empty()) {
            if (name[0] == '.') Fail(TPackError::NotAPack, "the theme folder " + Quote(name) + " is hidden");
            if (::mkdirat(dir.Get(), name.c_str(), 0755) != 0)
                Fail(TPackError::CannotWrite, "cannot create the theme folder: " + ErrnoText(errno));
            topDir.Reset(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (topDir.Get() < 0) Fail(TPackError::CannotWrite, "cannot open the theme folder: " + ErrnoText(errno));
            top = name;
        } else if (name != top) {
            Fail(TPackError::NotAPack, "the pack holds a second top-level entry " + Quote(name));
        }
    };

    for (;;) {
        CheckPackInstallationsCancelled();
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) Fail(TPackError::NotAPack, "damaged archive: " + ArchiveError(a));
        if (++entries > limits.MaxEntries)
            Fail(TPackError::TooLarge, "the pack has more than " + std::to_string(limits.MaxEntries) + " entries");

        const char* rawName = archive_entry_pathname_utf8(e);
        if (!rawName) rawName = archive_entry_pathname(e);
        if (!rawName) Fail(TPackError::UnsafeEntry, "an entry without a readable name");
        std::string_view path(rawName);
        const std::string shown = Quote(path);

        if (archive_entry_hardlink(e)) Fail(TPackError::UnsafeEntry, "hard link entry " + shown);
        if (archive_entry_symlink(e)) Fail(TPackError::UnsafeEntry, "symbolic link entry " + shown);
        const mode_t type = archive_entry_filetype(e);
        if (type != AE_IFREG && type != AE_IFDIR)
            Fail(TPackError::UnsafeEntry, "entry " + shown + " is not a regular file or folder");
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > limits.MaxFileBytes)
            Fail(TPackError::TooLarge, "entry " + shown + " claims " + std::to_string(archive_entry_size(e)) +
                                           " bytes");

        // Split into components: a leading "./" is harmless, anything else
        // that could leave the folder is refused.
        if (!path.empty() && path[0] == '/') Fail(TPackError::UnsafeEntry, "absolute path " + shown);
        while (path.substr(0, 2) == "./") path.remove_prefix(2);
        if (path == ".") path = {};
        if (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.empty()) {
            if (type == AE_IFDIR) continue;  // the archive's own root
            Fail(TPackError::UnsafeEntry, "entry without a name");
        }
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            size_t slash = path.find('/', start);
            std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
            if (!IsSafeComponent(part)) Fail(TPackError::UnsafeEntry, "unsafe path " + shown);
            parts.emplace_back(part);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        if (parts.size() > 2 || (parts.size() == 2 && type == AE_IFDIR))
            Fail(TPackError::NotAPack, "entry " + shown + " lies deeper than the theme folder");
        ensureTop(parts[0]);
        if (parts.size() == 1) {
            if (type != AE_IFDIR) Fail(TPackError::NotAPack, "file " + shown + " outside the theme folder");
            continue;
        }

        TFd out(::openat(topDir.Get(), parts[1].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.Get() < 0) {
            if (errno == EEXIST) Fail(TPackError::UnsafeEntry, "duplicate entry " + shown);
            Fail(TPackError::CannotWrite, "cannot create " + shown + ": " + ErrnoText(errno));
        }
        int64_t fileBytes = 0;
        for (;;) {
            CheckPackInstallationsCancelled();
            la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) Fail(TPackError::NotAPack, "damaged data in " + shown + ": " + ArchiveError(a));
            fileBytes += n;
            total += n;
            if (fileBytes > limits.MaxFileBytes)
                Fail(TPackError::TooLarge, "entry " + shown + " unpacks to more than " +
                                               std::to_string(limits.MaxFileBytes) + " bytes");
            if (total > limits.MaxTotalBytes)
                Fail(TPackError::TooLarge, "the pack unpacks to more than " + std::to_string(limits.MaxTotalBytes) +
                                               " bytes");
            if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n)))
                Fail(TPackError::CannotWrite, "cannot write " + shown + ": " + ErrnoText(errno));
        }
        if (!out.Close()) Fail(TPackError::CannotWrite, "cannot write " + shown + ": " + ErrnoText(errno));
    }
    if (top.empty()) Fail(TPackError::NotAPack, "the archive is empty");
    return top;
}

}  // namespace

std::string ExtractPack(const std::string& archiveFile, const std::string& into, const TPackLimits& limits) {
    TFd fd(::open(archiveFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) Fail(TPackError::Download, "cannot open the downloaded pack: " + ErrnoText(errno));
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) Fail(TPackError::NotAPack, "the pack is not a file");
    if (st.st_size > limits.MaxPackBytes)
        Fail(TPackError::TooLarge, "the pack file has " + std::to_string(st.st_size) + " bytes");
    unsigned char head[4] = {};
    ssize_t n = ::pread(fd.Get(), head, sizeof head, 0);
    TPackFormat format = DetectFormat(head, n > 0 ? static_cast<size_t>(n) : 0);
    if (format == TPackFormat::Unknown) Fail(TPackError::NotAPack, "the file is neither a .tar.gz nor a .zip archive");
    TArchivePtr a = NewReader(format);
    if (archive_read_open_fd(a.get(), fd.Get(), 64 * 1024) != ARCHIVE_OK)
        Fail(TPackError::NotAPack, "cannot read the archive: " + ArchiveError(a.get()));
    return ExtractEntries(a.get(), into, limits);
}

std::string ExtractPackMemory(const void* data, size_t size, const std::string& into, const TPackLimits& limits) {
    if (static_cast<int64_t>(size) > limits.MaxPackBytes)
        Fail(TPackError::TooLarge, "the pack has " + std::to_string(size) + " bytes");
    TPackFormat format = DetectFormat(static_cast<const unsigned char*>(data), size);
    if (format == TPackFormat::Unknown) Fail(TPackError::NotAPack, "the data is neither a .tar.gz nor a .zip archive");
    TArchivePtr a = NewReader(format);
    if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK)
        Fail(TPackError::NotAPack, "cannot read the archive: " + ArchiveError(a.get()));
    return ExtractEntries(a.get(), into, limits);
}

// ---- theme check

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsBareFileName(std::string_view s) { return IsSafeComponent(s); }

constexpr size_t kMaxLine = 255;   // a line must be shorter than this
constexpr size_t kMaxToken = 63;   // longest image name or shortcut

}  // namespace

namespace {

// A backslash in a shortcut is an escape to Pidgin (it reads ":-\\" as
// ":-\") and a plain character to KDE: such a shortcut means one text to
// one messenger and another text to the other.
bool IsAmbiguousShortcut(std::string_view s) { return s.find('\\') != std::string_view::npos; }

// An image name the plain theme form can start a line with: a leading "!"
// (Pidgin reads "!a.gif" as that file name, KDE as a hidden mark without a
// file), "#" (a comment) or "[" (a section) would be read otherwise.
bool IsPlainImageName(std::string_view s) { return s[0] != '!' && s[0] != '#' && s[0] != '['; }

// Brings the smileys of one section into the form both messengers read alike:
// one line per image (lines naming the same image are merged, since KDE keeps
// only the last of them), every shortcut once in the section (the first smiley
// that names it keeps it: KDE gives a shared shortcut to the first, Pidgin to
// the last), no shortcut with a backslash. A smiley left without a shortcut
// could not be shown at all: refused.
std::vector<TThemeSmiley> NormaliseSection(std::vector<TThemeSmiley> smileys, const std::string& section) {
    std::vector<TThemeSmiley> out;
    std::set<std::string> taken;
    for (auto& s : smileys) {
        auto same = std::find_if(out.begin(), out.end(), [&](const TThemeSmiley& o) { return o.Image == s.Image; });
        if (same == out.end()) {
            same = out.insert(out.end(), TThemeSmiley{s.Image, {}, s.Hidden, s.Section});
        } else {
            same->Hidden = same->Hidden && s.Hidden;
        }
        for (auto& shortcut : s.Shortcuts)
            if (!IsAmbiguousShortcut(shortcut) && taken.insert(shortcut).second)
                same->Shortcuts.push_back(std::move(shortcut));
    }
    for (const auto& s : out) {
        if (s.Shortcuts.empty())
            Fail(TPackError::BadTheme, "the smiley " + Quote(s.Image) + " of [" + section +
                                           "] has no shortcut of its own that both messengers read alike");
        // Merged lines must still fit the messengers' line length.
        size_t length = (s.Hidden ? 2 : 0) + s.Image.size();
        for (const auto& shortcut : s.Shortcuts) length += 1 + shortcut.size();
        if (length >= kMaxLine)
            Fail(TPackError::BadTheme, "the smileys of " + Quote(s.Image) + " in [" + section +
                                           "] do not fit on one line of the theme file");
    }
    return out;
}

}  // namespace

TThemeInfo ParseThemeFile(const std::string& text) {
    std::string_view all(text);
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    if (!IsValidUtf8(all)) Fail(TPackError::BadTheme, "the theme file is not valid UTF-8");
    TThemeInfo info;
    // Smileys by section, sections in the order they first appear, [default] first.
    std::vector<std::pair<std::string, std::vector<TThemeSmiley>>> sections{{"default", {}}};
    std::vector<TThemeSmiley>* current = nullptr;
    bool sawDefault = false;
    int lineNo = 0;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find('\n', start);
        std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? all.size() + 1 : end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string where = "theme line " + std::to_string(lineNo);
        if (line.size() >= kMaxLine) Fail(TPackError::BadTheme, where + " is too long");
        if (line.find('\0') != std::string_view::npos) Fail(TPackError::BadTheme, where + " holds a NUL byte");
        // A carriage return or other control character inside a line ends it
        // for one messenger and not for the other.
        for (char ch : line)
            if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7F)
                Fail(TPackError::BadTheme, where + " holds a control character");
        std::string_view t = TrimView(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            if (t.back() != ']' || t.size() < 3) Fail(TPackError::BadTheme, where + ": malformed section");
            std::string name(TrimView(t.substr(1, t.size() - 2)));
            if (name.empty() || name.find_first_of("[]") != std::string::npos)
                Fail(TPackError::BadTheme, where + ": malformed section");
            if (SameText(name, "default")) {
                name = "default";
                sawDefault = true;
            }
            auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == name; });
            if (it == sections.end()) it = sections.insert(sections.end(), {name, {}});
            current = &it->second;
            continue;
        }
        if (!current) {
            size_t eq = t.find('=');
            if (eq == std::string_view::npos) continue;  // header lines other than keys are ignored
            std::string_view key = TrimView(t.substr(0, eq));
            std::string value(TrimView(t.substr(eq + 1)));
            if (key == "Name") info.Name = value;
            else if (key == "Description") info.Description = value;
            else if (key == "Icon") info.Icon = value;
            else if (key == "Author") info.Author = value;
            continue;
        }
        // A smiley: ["!"] image shortcut [shortcut...]
        std::vector<std::string_view> tokens;
        for (size_t i = 0; i < t.size();) {
            while (i < t.size() && IsBlank(t[i])) ++i;
            size_t j = i;
            while (j < t.size() && !IsBlank(t[j])) ++j;
            if (j > i) tokens.push_back(t.substr(i, j - i));
            i = j;
        }
        TThemeSmiley smiley;
        size_t first = 0;
        if (!tokens.empty() && tokens[0] == "!") {
            smiley.Hidden = true;
            first = 1;
        }
        if (tokens.size() < first + 2) Fail(TPackError::BadTheme, where + ": a smiley needs an image and a shortcut");
        for (size_t k = first; k < tokens.size(); ++k)
            if (tokens[k].size() > kMaxToken) Fail(TPackError::BadTheme, where + ": token too long");
        if (!IsBareFileName(tokens[first]))
            Fail(TPackError::BadTheme, where + ": image " + Quote(tokens[first]) + " is not a bare file name");
        if (!IsPlainImageName(tokens[first]))
            Fail(TPackError::BadTheme, where + ": the messengers read the image name " + Quote(tokens[first]) +
                                           " differently (it starts with !, # or [)");
        smiley.Image = std::string(tokens[first]);
        for (size_t k = first + 1; k < tokens.size(); ++k) smiley.Shortcuts.emplace_back(tokens[k]);
        current->push_back(std::move(smiley));
    }
    if (info.Name.empty() || SameText(info.Name, "none"))
        Fail(TPackError::BadTheme, "the theme has no usable Name");
    if (info.Description.empty()) Fail(TPackError::BadTheme, "the theme has no Description");
    if (info.Author.empty()) Fail(TPackError::BadTheme, "the theme has no Author");
    if (!info.Icon.empty() && (info.Icon.size() > kMaxToken || !IsBareFileName(info.Icon)))
        Fail(TPackError::BadTheme, "the theme's Icon " + Quote(info.Icon) + " is not a bare file name");
    if (!sawDefault) Fail(TPackError::BadTheme, "the theme has no [default] section");
    for (auto& [name, smileys] : sections) {
        for (auto& s : smileys) s.Section = name;
        for (auto& s : NormaliseSection(std::move(smileys), name)) info.Smileys.push_back(std::move(s));
        if (name == "default") info.DefaultCount = static_cast<int>(info.Smileys.size());
    }
    if (info.DefaultCount == 0) Fail(TPackError::BadTheme, "the theme's [default] section has no smileys");
    return info;
}

std::string ThemeFileText(const TThemeInfo& info) {
    std::string out = "Name=" + info.Name + "\nDescription=" + info.Description + "\n";
    if (!info.Icon.empty()) out += "Icon=" + info.Icon + "\n";
    out += "Author=" + info.Author + "\n";
    const std::string* section = nullptr;
    for (const auto& s : info.Smileys) {
        if (!section || *section != s.Section) {
            section = &s.Section;
            out += "\n[" + s.Section + "]\n";
        }
        if (s.Hidden) out += "! ";
        out += s.Image;
        for (const auto& shortcut : s.Shortcuts) out += " " + shortcut;
        out += "\n";
    }
    return out;
}

namespace {

// Skips GIF data sub-blocks; false when the data ends before the terminator.
bool SkipSubBlocks(const uint8_t* d, size_t size, size_t& pos) {
    for (;;) {
        if (pos >= size) return false;
        uint8_t n = d[pos++];
        if (n == 0) return true;
        if (size - pos < n) return false;
        pos += n;
    }
}

bool IsGif(const uint8_t* d, size_t size) {
    if (size < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return false;
    const unsigned width = d[6] | (d[7] << 8), height = d[8] | (d[9] << 8);
    if (width == 0 || height == 0) return false;
    size_t pos = 13;
    if (d[10] & 0x80) pos += 3u << ((d[10] & 7) + 1);
    int images = 0;
    for (;;) {
        if (pos >= size) return images > 0;  // a missing trailer is tolerated
        const uint8_t block = d[pos++];
        if (block == 0x3B) return images > 0;
        if (block == 0x21) {
            if (pos >= size) return images > 0;
            ++pos;  // label
            if (!SkipSubBlocks(d, size, pos)) return images > 0;
        } else if (block == 0x2C) {
            if (size - pos < 9) return images > 0;
            const uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80) {
                size_t table = 3u << ((flags & 7) + 1);
                if (size - pos < table) return images > 0;
                pos += table;
            }
            if (pos >= size) return images > 0;
            const uint8_t minCodeSize = d[pos++];
            if (minCodeSize < 2 || minCodeSize > 8) return false;
            if (!SkipSubBlocks(d, size, pos)) return images > 0;
            ++images;
        } else {
            return false;
        }
    }
}

bool IsPng(const uint8_t* d, size_t size) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 24 || std::memcmp(d, sig, 8) != 0) return false;
    const uint32_t len = (uint32_t(d[8]) << 24) | (d[9] << 16) | (d[10] << 8) | d[11];
    if (len != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    const uint32_t w = (uint32_t(d[16]) << 24) | (d[17] << 16) | (d[18] << 8) | d[19];
    const uint32_t h = (uint32_t(d[20]) << 24) | (d[21] << 16) | (d[22] << 8) | d[23];
    return w != 0 && h != 0 && w < 0x80000000u && h < 0x80000000u;
}

bool IsJpeg(const uint8_t* d, size_t size) { return size >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

// Reads a regular file of a folder (not through a symbolic link), at most maxBytes.
bool ReadFolderFile(int dirFd, const std::string& name, int64_t maxBytes, std::string& out, bool& tooLarge) {
    tooLarge = false;
    TFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return false;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > maxBytes) {
        tooLarge = true;
        return false;
    }
    out.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.Get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return true;
}

constexpr int64_t kMaxCheckedFile = 16 << 20;

}  // namespace

bool IsImageData(const uint8_t* data, size_t size) {
    if (!data) return false;
    return IsGif(data, size) || IsPng(data, size) || IsJpeg(data, size);
}

TThemeInfo CheckThemeFolder(const std::string& folder) {
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0) Fail(TPackError::NotAPack, "the theme folder cannot be opened");
    std::string text;
    bool tooLarge = false;
    if (!ReadFolderFile(dir.Get(), "theme", kMaxCheckedFile, text, tooLarge))
        Fail(TPackError::BadTheme, tooLarge ? "the theme file is too large" : "the pack has no theme file");
    TThemeInfo info = ParseThemeFile(text);
    std::set<std::string> images;
    if (!info.Icon.empty()) images.insert(info.Icon);
    for (const auto& s : info.Smileys) images.insert(s.Image);
    for (const auto& name : images) {
        std::string bytes;
        if (!ReadFolderFile(dir.Get(), name, kMaxCheckedFile, bytes, tooLarge))
            Fail(TPackError::BadImage, "image " + Quote(name) + (tooLarge ? " is too large" : " is missing"));
        if (!IsImageData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            Fail(TPackError::BadImage, "image " + Quote(name) + " is not a GIF, PNG or JPEG image");
    }
    return info;
}

// ---- installing

namespace fs = std::filesystem;

std::vector<std::string> ThemeRoots(const std::string& home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return {h + "/.purple/smileys", h + "/.local/share/emoticons"};
}

std::string HomeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

namespace {

constexpr std::string_view kStagingPrefix = ".vexamo-staging-";

// A private folder beside a destination, removed with everything in it. While
// it exists its creator holds an exclusive lock on it, so that the clean-up of
// folders left by a killed installation never takes one that is in use.
class TStaging {
public:
    explicit TStaging(const std::string& root) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) Fail(TPackError::CannotWrite, "cannot create " + Quote(root) + ": " + ec.message());
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::string templ = root + "/" + std::string(kStagingPrefix) + "XXXXXX";
            if (!::mkdtemp(templ.data()))
                Fail(TPackError::CannotWrite, "cannot create a staging folder in " + Quote(root) + ": " + ErrnoText(errno));
            FPath = templ;
            FLock.Reset(::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (FLock.Get() < 0 || ::flock(FLock.Get(), LOCK_EX) != 0)
                Fail(TPackError::CannotWrite, "cannot lock the staging folder: " + ErrnoText(errno));
            // A clean-up may have taken the folder between its creation and
            // the lock: then it is gone (or another folder has its name).
            struct stat held, named;
            if (::fstat(FLock.Get(), &held) == 0 && ::lstat(FPath.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            FLock.Reset();
            FPath.clear();
        }
        Fail(TPackError::CannotWrite, "cannot keep a staging folder in " + Quote(root));
    }
    ~TStaging() {
        std::error_code ec;
        if (!FPath.empty()) fs::remove_all(FPath, ec);  // does not follow symbolic links
    }
    TStaging(const TStaging&) = delete;
    TStaging& operator=(const TStaging&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    TFd FLock;  // released after the folder is gone
};

// The names TStaging makes: the prefix and mkdtemp's six letters or digits.
bool IsStagingName(std::string_view name) {
    if (name.size() != kStagingPrefix.size() + 6 || name.substr(0, kStagingPrefix.size()) != kStagingPrefix)
        return false;
    for (char c : name.substr(kStagingPrefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Copies the regular files of a checked theme folder into a new folder.
void CopyThemeFolder(const std::string& from, const std::string& to) {
    if (::mkdir(to.c_str(), 0755) != 0) Fail(TPackError::CannotWrite, "cannot create " + Quote(to) + ": " + ErrnoText(errno));
    TFd src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    TFd dst(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (src.Get() < 0 || dst.Get() < 0) Fail(TPackError::CannotWrite, "cannot open the staging folders");
    std::error_code ec;
    std::vector<char> buffer(64 * 1024);
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const std::string name = entry.path().filename().string();
        TFd in(::openat(src.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        TFd out(::openat(dst.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.Get() < 0) Fail(TPackError::CannotWrite, "cannot create " + Quote(name) + ": " + ErrnoText(errno));
        for (;;) {
            ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail(TPackError::CannotWrite, "cannot read " + Quote(name) + ": " + ErrnoText(errno));
            if (n == 0) break;
            if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n)))
                Fail(TPackError::CannotWrite, "cannot write " + Quote(name) + ": " + ErrnoText(errno));
        }
        if (!out.Close()) Fail(TPackError::CannotWrite, "cannot write " + Quote(name) + ": " + ErrnoText(errno));
    }
    if (ec) Fail(TPackError::CannotWrite, "cannot list the theme folder: " + ec.message());
}

// Replaces the theme file of a checked folder with its plain form, the one
// every messenger reads alike.
void WriteThemeFile(const std::string& folder, const TThemeInfo& info) {
    const std::string text = ThemeFileText(info);
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0 || (::unlinkat(dir.Get(), "theme", 0) != 0 && errno != ENOENT))
        Fail(TPackError::CannotWrite, "cannot replace the theme file: " + ErrnoText(errno));
    TFd out(::openat(dir.Get(), "theme", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.Get() < 0 || !WriteAll(out.Get(), text.data(), text.size()) || !out.Close())
        Fail(TPackError::CannotWrite, "cannot write the theme file: " + ErrnoText(errno));
}

// One theme moved into place: where it came from and where the theme it
// replaced now lives (empty when there was none).
struct TPublished {
    std::string Staged, Target, Old;
};

TPublished Publish(const std::string& staged, const std::string& target) {
    TPublished p{staged, target, {}};
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return p;
    int e = errno;
    if (e == EEXIST) {
        // Swap the new theme with the old one in one step; the old one ends
        // up in staging and is removed with it.
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            p.Old = staged;
            return p;
        }
        e = errno;
    }
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // File systems without exchange: move the old theme aside, then the new one in.
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
            std::string aside = staged + ".old";
            if (::rename(target.c_str(), aside.c_str()) != 0)
                Fail(TPackError::CannotWrite, "cannot replace " + Quote(target) + ": " + ErrnoText(errno));
            p.Old = aside;
        }
        if (::rename(staged.c_str(), target.c_str()) == 0) return p;
        e = errno;
        if (!p.Old.empty()) ::rename(p.Old.c_str(), target.c_str());
    }
    Fail(TPackError::CannotWrite, "cannot move the theme into " + Quote(target) + ": " + ErrnoText(e));
}

// Puts back what a Publish changed.
void Unpublish(const TPublished& p) {
    const std::string removed = p.Staged + ".rollback";
    if (::rename(p.Target.c_str(), removed.c_str()) != 0) return;
    if (!p.Old.empty()) ::rename(p.Old.c_str(), p.Target.c_str());
}

TThemeInfo InstallStaged(TStaging& first, const std::string& archiveFile, const std::vector<std::string>& roots,
                         const TPackLimits& limits) {
    const std::string unpacked = first.Path() + "/unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        Fail(TPackError::CannotWrite, "cannot create the staging folder: " + ErrnoText(errno));
    const std::string folder = ExtractPack(archiveFile, unpacked, limits);
    const std::string checked = unpacked + "/" + folder;
    TThemeInfo info = CheckThemeFolder(checked);
    WriteThemeFile(checked, info);

    // Every destination gets a complete copy beside it before anything moves.
    std::vector<std::unique_ptr<TStaging>> others;
    std::vector<std::string> staged{checked};
    for (size_t i = 1; i < roots.size(); ++i) {
        others.push_back(std::make_unique<TStaging>(roots[i]));
        const std::string copy = others.back()->Path() + "/" + folder;
        CopyThemeFolder(checked, copy);
        staged.push_back(copy);
    }
    CheckPackInstallationsCancelled();
    std::vector<TPublished> done;
    try {
        for (size_t i = 0; i < roots.size(); ++i) done.push_back(Publish(staged[i], roots[i] + "/" + folder));
    } catch (...) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) Unpublish(*it);
        throw;
    }
    return info;
}

}  // namespace

void RemoveLeftoverStaging(const std::string& root) {
    TFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return;
    const int listFd = ::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), &::closedir);
    if (!list) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(list.get()))
        if (IsStagingName(e->d_name)) names.emplace_back(e->d_name);
    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            // A link (or anything else) under a staging name goes, never what it points to.
            ::unlinkat(dir.Get(), name.c_str(), 0);
            continue;
        }
        TFd folder(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0) continue;
        // Locked: a running installation, of this process or another, owns it.
        if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ec;
        fs::remove_all(root + "/" + name, ec);  // removes links inside, never follows them
    }
}

TThemeInfo InstallPackFile(const std::string& archiveFile, const std::vector<std::string>& roots,
                           const TPackLimits& limits) {
    if (roots.empty()) Fail(TPackError::CannotWrite, "no theme folder to install into");
    for (const auto& root : roots) RemoveLeftoverStaging(root);
    TStaging first(roots[0]);
    return InstallStaged(first, archiveFile, roots, limits);
}

TThemeInfo DownloadAndInstallPack(const std::string& url, const TPackInstallOptions& options) {
    const std::string home = options.Home.empty() ? HomeFolder() : options.Home;
    if (home.empty()) Fail(TPackError::CannotWrite, "no home folder");
    const std::vector<std::string> roots = ThemeRoots(home);
    for (const auto& root : roots) RemoveLeftoverStaging(root);
    TStaging first(roots[0]);
    const std::string file = first.Path() + "/pack.download";
    CheckPackInstallationsCancelled();
    try {
        if (options.Downloader)
            options.Downloader(url, file, options.Limits.MaxPackBytes);
        else
            HttpDownload(url, file, options.Limits.MaxPackBytes, options.Timeouts);
    } catch (const EPackError&) {
        throw;
    } catch (const std::exception& e) {
        Fail(TPackError::Download, std::string("download of ") + Quote(url) + " failed: " + e.what());
    }
    return InstallStaged(first, file, roots, options.Limits);
}

}  // namespace vex
