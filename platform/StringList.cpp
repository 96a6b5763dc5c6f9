/*
 * Provides a string list with bounds-checked access, case-insensitive lookup, and conversion to
 * and from text, files and streams, plus ASCII case and trimming helpers.
 */
#include "platform/StringList.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace vex {

static void CheckIndex(int index, size_t size) {
    // Both negative indexes and indexes at or past the end throw EListError with the index in the
    // message.
    if (index < 0 || static_cast<size_t>(index) >= size)
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::operator[](int index) const {
    CheckIndex(index, FItems.size());
    return FItems[static_cast<size_t>(index)];
}

std::string& TStringList::operator[](int index) {
    CheckIndex(index, FItems.size());
    return FItems[static_cast<size_t>(index)];
}

void TStringList::Delete(int index) {
    CheckIndex(index, FItems.size());
    FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(const std::string& s) const {
    // Returns the first match, comparing with ASCII case folding; returns -1 when nothing matches.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i], s)) return static_cast<int>(i);
    return -1;
}

std::string TStringList::Text() const {
    std::string out;
    // Every item, including the last, is followed by CR LF, and an empty list gives an empty
    // string.
    for (const auto& s : FItems) {
        out += s;
        out += "\r\n";
    }
    return out;
}

void TStringList::SetText(const std::string& text) {
    FItems.clear();
    // A lone CR, a lone LF or CR LF each end one line, and a final break adds no empty item.
    // Example: "a\r\n\r\nb" gives "a", "", "b". Items without CR or LF survive a Text then SetText
    // round trip.
    size_t i = 0, n = text.size();
    while (i < n) {
        size_t j = i;
        while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
        FItems.emplace_back(text, i, j - i);
        if (j < n && text[j] == '\r') {
            ++j;
            if (j < n && text[j] == '\n') ++j;  // CR LF is one break
        } else if (j < n) {
            ++j;  // LF
        }
        i = j;
    }
}

void TStringList::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TStringList::LoadFromStream(TStream& stream) {
    std::string text;
    char buf[65536];
    for (;;) {
        // Reads from the current position until Read returns 0 or less, so a failed read looks the
        // same as the end.
        int64_t n = stream.Read(buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    SetText(text);
}

void TStringList::SaveToFile(const std::string& fileName) const {
    // fmCreate truncates an existing file before the text is written.
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

void TStringList::SaveToStream(TStream& stream) const {
    stream.WriteString(Text());
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// ASCII only, whatever the process locale: names of sections, keys, resources
// and file extensions compare the same everywhere.
static char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
static char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string UpperCase(std::string s) {
    for (auto& c : s) c = AsciiUpper(c);
    return s;
}

std::string LowerCase(std::string s) {
    for (auto& c : s) c = AsciiLower(c);
    return s;
}

}  // namespace vex
