/*
 * Keeps an INI file as a vector of raw lines, loaded once by the constructor and searched by every
 * read through Find, which re-parses each line with ParseLine. WriteString reloads the file from
 * disk, edits or inserts one line, and writes the whole text back with the line ending found on
 * load. It then replaces the snapshot, so reads see outside changes only after this object's next
 * successful write.
 */
#include "platform/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Conversion.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

namespace vex {

namespace {

// A parsed view of one line: either a section header, a key=value line, or other.
struct TIniLine {
    // A line is Value whenever it is not a header and has an '='; blank lines and all other text
    // are Other, so no comment syntax is recognised.
    enum Kind { Other, Section, Value } kind = Other;
    std::string name;   // section or key name, trimmed
    std::string value;  // value, trimmed and unquoted
};

// first is true only for index 0, where a leading three-byte mark is stripped. Example: '  a = " b
// "  ' gives name a and value ' b ', with the blanks inside the quotes kept.
TIniLine ParseLine(std::string line, bool first) {
    if (first && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    TIniLine r;
    std::string t = Trim(line);
    if (t.empty()) return r;
    if (t[0] == '[') {
        size_t close = t.find(']', 1);
        r.kind = TIniLine::Section;
        // Without a closing ']' the rest of the line is the name; text after ']' is ignored, so '[
        // Main ] x' names Main.
        r.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return r;
    }
    // The first '=' splits, so 'a=b=c' gives key a and value b=c.
    size_t eq = t.find('=');
    if (eq == std::string::npos) return r;
    r.kind = TIniLine::Value;
    r.name = Trim(t.substr(0, eq));
    r.value = Trim(t.substr(eq + 1));
    if (r.value.size() >= 2 && (r.value.front() == '"' || r.value.front() == '\'') && r.value.back() == r.value.front())
        r.value = r.value.substr(1, r.value.size() - 2);
    return r;
}

// Replaces CR and LF so that a written name or value stays on its own line.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    std::string eol;
    // An unreadable, non-regular or oversized file leaves no lines, so every read returns its
    // default.
    if (!Load(FLines, eol)) FLines.clear();
}

bool TIniFile::Load(std::vector<std::string>& lines, std::string& eol) const {
    lines.clear();
    eol = "\n";
    struct stat st {};
    // A missing file counts as an empty readable one, so a write creates it; any other stat
    // failure makes it unreadable.
    if (::stat(FFileName.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISREG(st.st_mode) || st.st_size > MaxFileSize) return false;
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadFileBytes(FFileName);
    } catch (const Exception&) {
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    // Only the first line break decides the ending: CR LF when the first LF follows a CR, a lone
    // CR when there is no LF at all, else LF.
    size_t lf = text.find('\n');
    if (lf != std::string::npos && lf > 0 && text[lf - 1] == '\r')
        eol = "\r\n";
    else if (lf == std::string::npos && text.find('\r') != std::string::npos)
        eol = "\r";
    size_t start = 0;
    // CR, LF and CR LF each end one line: 'a\r\nb\n' gives a and b, with no empty line after the
    // final break.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return true;
}

int TIniFile::Find(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                   int& sectionLine) {
    sectionLine = -1;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        TIniLine l = ParseLine(lines[i], i == 0);
        // A header after the matched one returns -1 with sectionLine still set, which is how a
        // missing key in an existing section is reported.
        if (l.kind == TIniLine::Section) {
            // Only the first section of a name counts, as on Windows.
            if (inSection) return -1;
            if (sectionLine < 0 && SameText(l.name, section)) {
                inSection = true;
                sectionLine = static_cast<int>(i);
            }
        } else if (inSection && l.kind == TIniLine::Value && !key.empty() && SameText(l.name, key)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    int sectionLine;
    int i = Find(FLines, section, key, sectionLine);
    if (i < 0) return def;
    return ParseLine(FLines[i], i == 0).value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    int sectionLine;
    int i = Find(FLines, section, key, sectionLine);
    if (i < 0) return def;
    return StrToIntDef(ParseLine(FLines[i], i == 0).value, def);
}

bool TIniFile::SectionExists(const std::string& section) const {
    int sectionLine;
    Find(FLines, section, "", sectionLine);
    return sectionLine >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    int sectionLine;
    return Find(FLines, section, key, sectionLine) >= 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    std::vector<std::string> lines;
    std::string eol;
    // Work on the file as it is now, so that changes made by others since we
    // read it are kept; never overwrite a file that we could not read.
    if (!Load(lines, eol))
        throw EFOpenError("Cannot open file \"" + FFileName + "\". The settings file cannot be read");
    const std::string sec = OneLine(section);
    const std::string k = OneLine(key);
    const std::string line = k + "=" + OneLine(value);
    int sectionLine;
    int i = Find(lines, sec, k, sectionLine);
    // A found line is rewritten whole as key=value with the caller's spelling of the key, dropping
    // its old spacing and quotes.
    if (i >= 0) {
        // Keep a byte-order mark that the first line may carry.
        if (i == 0 && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0)
            lines[0] = "\xEF\xBB\xBF" + line;
        else
            lines[i] = line;
    } else if (sectionLine >= 0) {
        // Append after the last non-blank line of the section.
        size_t end = sectionLine + 1;
        while (end < lines.size() && ParseLine(lines[end], false).kind != TIniLine::Section) ++end;
        // Example: ['[A]','x=1','','[B]'] with the header at 0 gives end 3 and at 2, so y=2 lands
        // before the blank separator; at never falls below the line after the header.
        size_t at = end;
        while (at > static_cast<size_t>(sectionLine) + 1 && Trim(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + at, line);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + sec + "]");
        lines.push_back(line);
    }
    std::string text;
    // Every line, the last included, gets the loaded ending, so the file ends with a line break.
    for (const auto& l : lines) text += l + eol;
    WriteFileAtomic(FFileName, text.data(), text.size());
    // The snapshot is replaced only after the write succeeded; if it throws, FLines stays as it
    // was.
    FLines = std::move(lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

}  // namespace vex
