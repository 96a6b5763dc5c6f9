// TIniFile: settings files in the Windows INI format. Section and key names match
// without regard to case, values are returned as written (surrounding blanks and
// one pair of enclosing quotes removed). Every write re-reads the file, changes
// only the line it concerns and replaces the file through a temporary file and a
// rename, so other lines, keys and sections survive and a crash never leaves a
// truncated file. A missing, unreadable or malformed file reads as empty.
#pragma once

#include <string>
#include <vector>

namespace vex {

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Whole number as StrToInt reads it; def when the key is absent or not a number.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    // Writes key=value into section (created at the end of the file when absent).
    // Line breaks in section, key or value are replaced by blanks so that a value
    // can never add lines of its own. Raises EFOpenError when the existing file
    // cannot be read (it is left untouched) and EFCreateError/EWriteError when the
    // new file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);

    // Files larger than this are treated as unreadable.
    static constexpr long long MaxFileSize = 4 * 1024 * 1024;

private:
    // Reads the file into lines and its line ending ("\r\n", "\r" or "\n") into
    // eol; returns false when it exists but cannot be read.
    bool Load(std::vector<std::string>& lines, std::string& eol) const;
    // Index of the value line of key in section, or -1; sets sectionLine to the
    // section header's index (-1 when the section is absent).
    static int Find(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                    int& sectionLine);

    std::string FFileName;
    std::vector<std::string> FLines;  // the file as read at construction
};

}  // namespace vex
