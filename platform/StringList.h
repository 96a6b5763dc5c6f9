// TStringList: an ordered list of 8-bit text lines. Loading splits at CR LF, CR
// or LF; Text joins the lines with CR LF.
#pragma once

#include <string>
#include <vector>

namespace vex {

class TStream;

class TStringList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Index outside the list raises EListError "List index out of bounds (<i>)".
    const std::string& operator[](int index) const;
    std::string& operator[](int index);

    void Add(std::string s) { FItems.push_back(std::move(s)); }
    void Delete(int index);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::string& s) const;  // case-insensitive, -1 when absent

    std::string Text() const;
    void SetText(const std::string& text);

    // Raises EFOpenError when the file cannot be opened.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TStream& stream) const;

    const std::vector<std::string>& Items() const { return FItems; }
    std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const { return FItems.end(); }

private:
    std::vector<std::string> FItems;
};

// Removes blanks and control characters (<= ' ') from both ends.
std::string Trim(const std::string& s);
// ASCII case-insensitive comparison and ASCII case conversion (locale-independent).
bool SameText(const std::string& a, const std::string& b);
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);

}  // namespace vex
