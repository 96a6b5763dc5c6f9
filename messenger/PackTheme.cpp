#include "messenger/PackTheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "messenger/PackSupport.h"
#include "platform/StringList.h"

namespace vex {

using namespace pack;

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsBareFileName(std::string_view s) {
    return IsSafeComponent(s);
}

constexpr size_t kMaxLine = 255;  // a line must be shorter than this
constexpr size_t kMaxToken = 63;  // longest image name or shortcut

// A backslash in a shortcut is an escape to Pidgin (it reads ":-\\" as
// ":-\") and a plain character to KDE: such a shortcut means one text to
// one messenger and another text to the other.
bool IsAmbiguousShortcut(std::string_view s) {
    return s.find('\\') != std::string_view::npos;
}

// An image name the plain theme form can start a line with: a leading "!"
// (Pidgin reads "!a.gif" as that file name, KDE as a hidden mark without a
// file), "#" (a comment) or "[" (a section) would be read otherwise.
bool IsPlainImageName(std::string_view s) {
    return s[0] != '!' && s[0] != '#' && s[0] != '[';
}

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
            Fail(TPackError::BadTheme,
                 "the smileys of " + Quote(s.Image) + " in [" + section + "] do not fit on one line of the theme file");
    }
    return out;
}

// A theme file being read: the header keys, the smileys by section (sections
// in the order they first appear, [default] first) and the section that the
// lines read now belong to (none while in the header).
struct TThemeParse {
    TThemeInfo Info;
    std::vector<std::pair<std::string, std::vector<TThemeSmiley>>> Sections{{"default", {}}};
    std::vector<TThemeSmiley>* Current = nullptr;
    bool SawDefault = false;
};

// Refuses a line that is too long or holds a NUL or another control character:
// a carriage return or other control character inside a line ends it for one
// messenger and not for the other.
void CheckLineBytes(std::string_view line, const std::string& where) {
    if (line.size() >= kMaxLine) Fail(TPackError::BadTheme, where + " is too long");
    if (line.find('\0') != std::string_view::npos) Fail(TPackError::BadTheme, where + " holds a NUL byte");
    for (char ch : line)
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7F)
            Fail(TPackError::BadTheme, where + " holds a control character");
}

// "[name]": the lines after it belong to that section ("default" in any case).
void ReadSectionLine(TThemeParse& p, std::string_view t, const std::string& where) {
    if (t.back() != ']' || t.size() < 3) Fail(TPackError::BadTheme, where + ": malformed section");
    std::string name(TrimView(t.substr(1, t.size() - 2)));
    if (name.empty() || name.find_first_of("[]") != std::string::npos)
        Fail(TPackError::BadTheme, where + ": malformed section");
    if (SameText(name, "default")) {
        name = "default";
        p.SawDefault = true;
    }
    auto it = std::find_if(p.Sections.begin(), p.Sections.end(), [&](const auto& s) { return s.first == name; });
    if (it == p.Sections.end()) it = p.Sections.insert(p.Sections.end(), {name, {}});
    p.Current = &it->second;
}

// "Key = value" before the first section; lines other than the four keys are ignored.
void ReadHeaderLine(TThemeInfo& info, std::string_view t) {
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = TrimView(t.substr(0, eq));
    std::string value(TrimView(t.substr(eq + 1)));
    if (key == "Name")
        info.Name = value;
    else if (key == "Description")
        info.Description = value;
    else if (key == "Icon")
        info.Icon = value;
    else if (key == "Author")
        info.Author = value;
}

// A smiley: ["!"] image shortcut [shortcut...]
TThemeSmiley ReadSmileyLine(std::string_view t, const std::string& where) {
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
    return smiley;
}

// One line of the file, its line end removed.
void ReadLine(TThemeParse& p, std::string_view line, int lineNo) {
    const std::string where = "theme line " + std::to_string(lineNo);
    CheckLineBytes(line, where);
    std::string_view t = TrimView(line);
    if (t.empty() || t[0] == '#') return;
    if (t[0] == '[')
        ReadSectionLine(p, t, where);
    else if (!p.Current)
        ReadHeaderLine(p.Info, t);
    else
        p.Current->push_back(ReadSmileyLine(t, where));
}

void CheckHeader(const TThemeInfo& info) {
    if (info.Name.empty() || SameText(info.Name, "none")) Fail(TPackError::BadTheme, "the theme has no usable Name");
    if (info.Description.empty()) Fail(TPackError::BadTheme, "the theme has no Description");
    if (info.Author.empty()) Fail(TPackError::BadTheme, "the theme has no Author");
    if (!info.Icon.empty() && (info.Icon.size() > kMaxToken || !IsBareFileName(info.Icon)))
        Fail(TPackError::BadTheme, "the theme's Icon " + Quote(info.Icon) + " is not a bare file name");
}

}  // namespace

TThemeInfo ParseThemeFile(const std::string& text) {
    std::string_view all(text);
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    if (!IsValidUtf8(all)) Fail(TPackError::BadTheme, "the theme file is not valid UTF-8");
    TThemeParse p;
    int lineNo = 0;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find('\n', start);
        std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? all.size() + 1 : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ReadLine(p, line, ++lineNo);
    }
    CheckHeader(p.Info);
    if (!p.SawDefault) Fail(TPackError::BadTheme, "the theme has no [default] section");
    TThemeInfo& info = p.Info;
    for (auto& [name, smileys] : p.Sections) {
        for (auto& s : smileys) s.Section = name;
        for (auto& s : NormaliseSection(std::move(smileys), name)) info.Smileys.push_back(std::move(s));
        if (name == "default") info.DefaultCount = static_cast<int>(info.Smileys.size());
    }
    if (info.DefaultCount == 0) Fail(TPackError::BadTheme, "the theme's [default] section has no smileys");
    return std::move(info);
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

bool IsJpeg(const uint8_t* d, size_t size) {
    return size >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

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

}  // namespace vex
