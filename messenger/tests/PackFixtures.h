// Test fixtures for pack installation: small images built byte by byte, and
// pack archives (.tar.gz or .zip) written with libarchive, including hostile
// ones (links, devices, escaping paths, huge claims). Temporary folders and
// whole-file reading and writing come from testing/.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/TempDir.h"

namespace vex::test {

namespace fs = std::filesystem;

// A 2x2 GIF89a with a two-colour global table and one image.
inline std::string TinyGif() {
    // clang-format off
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a',  // signature and version
        2, 0, 2, 0,                    // logical screen 2 x 2
        0x80,                          // global colour table of 2 entries
        0, 0,                          // background index, aspect
        0, 0, 0, 255, 255, 255,        // black, white
        0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,  // image descriptor at 0,0, 2 x 2, no local table
        2,                             // LZW minimum code size
        3, 0x84, 0x8F, 0x05,           // one data sub-block (clear, pixels, end)
        0,                             // block terminator
        0x3B};                         // trailer
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The start of a 1x1 PNG: signature and IHDR (enough for the signature check).
inline std::string TinyPng() {
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                                   0, 0, 0, 13, 'I', 'H', 'D', 'R',             // IHDR chunk, 13 bytes
                                   0, 0, 0, 1, 0, 0, 0, 1,                       // width 1, height 1
                                   8, 6, 0, 0, 0,                                // depth, RGBA, methods
                                   0x1F, 0x15, 0xC4, 0x89};                      // CRC
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A theme file naming count smileys s0.gif ... plus the icon.
inline std::string ThemeText(int count, const std::string& name = "Cute Faces", bool withAuthor = true) {
    std::ostringstream t;
    t << "Name=" << name << "\n"
      << "Description=Round faces drawn for the tests\n"
      << "Icon=s0.gif\n";
    if (withAuthor) t << "Author=Vexamo\n";
    t << "\n[default]\n";
    for (int i = 0; i < count; ++i) t << "s" << i << ".gif  :" << i << ":  (f" << i << ")\n";
    return t.str();
}

enum class TEntryKind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
// clang-format on

struct TPackEntry {
    TPackEntry(std::string path, std::string data = {}, TEntryKind kind = TEntryKind::File, std::string link = {})
        : Path(std::move(path)), Data(std::move(data)), Kind(kind), LinkTarget(std::move(link)) {}
    std::string Path;
    std::string Data;
    TEntryKind Kind = TEntryKind::File;
    std::string LinkTarget;  // symlinks and hard links
};

enum class TArchiveKind { TarGz, Zip };

// Writes the entries as an archive into bytes.
inline std::string BuildArchive(const std::vector<TPackEntry>& entries, TArchiveKind kind = TArchiveKind::TarGz) {
    archive* a = archive_write_new();
    if (kind == TArchiveKind::TarGz) {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    } else {
        archive_write_set_format_zip(a);
    }
    std::vector<char> buffer(64 << 20);
    size_t used = 0;
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.Path.c_str());
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.Kind) {
        case TEntryKind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, int64_t(e.Data.size()));
            break;
        case TEntryKind::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case TEntryKind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.LinkTarget.c_str());
            break;
        case TEntryKind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.LinkTarget.c_str());
            break;
        case TEntryKind::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case TEntryKind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        if (archive_write_header(a, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
        if (e.Kind == TEntryKind::File && !e.Data.empty()) archive_write_data(a, e.Data.data(), e.Data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// The entries of a good pack: folder/theme, folder/s0.gif ... s<count-1>.gif.
inline std::vector<TPackEntry> GoodPackEntries(const std::string& folder = "cute-faces", int count = 3,
                                               const std::string& name = "Cute Faces") {
    std::vector<TPackEntry> e;
    e.push_back({folder + "/", "", TEntryKind::Dir});
    e.push_back({folder + "/theme", ThemeText(count, name)});
    for (int i = 0; i < count; ++i) e.push_back({folder + "/s" + std::to_string(i) + ".gif", TinyGif()});
    return e;
}

// A pack whose theme file lists five smiley lines that are three smileys once
// installed: s0.gif on two lines (one smiley), and s2.gif again with only :1:,
// which s1.gif has already, and a shortcut with a backslash.
inline std::vector<TPackEntry> MergingPackEntries(const std::string& folder = "merged",
                                                  const std::string& name = "Merged Faces") {
    auto e = GoodPackEntries(folder, 3, name);
    e[1].Data = "Name=" + name +
                "\nDescription=D\nAuthor=A\n\n[default]\n"
                "s0.gif :0:\ns1.gif :1:\ns0.gif :zero:\ns2.gif :2:\ns2.gif :1: :-\\\\\n";
    return e;
}

// One 512-byte ustar header block for a regular file of the given claimed size.
inline std::string RawTarHeader(const std::string& path, uint64_t size) {
    std::string h(512, '\0');
    std::copy(path.begin(), path.end(), h.begin());
    auto octal = [&](size_t off, size_t len, uint64_t v) {
        std::string s(len - 1, '0');
        for (size_t i = len - 1; i-- > 0 && v;) {
            s[i] = char('0' + (v & 7));
            v >>= 3;
        }
        std::copy(s.begin(), s.end(), h.begin() + off);
    };
    octal(100, 8, 0644);         // mode
    octal(108, 8, 0);            // uid
    octal(116, 8, 0);            // gid
    octal(124, 12, size);        // size
    octal(136, 12, 1700000000);  // mtime
    h[156] = '0';                // regular file
    std::copy_n("ustar", 6, h.begin() + 257);
    h[263] = '0';
    h[264] = '0';  // version
    std::fill(h.begin() + 148, h.begin() + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::string cs(7, '0');
    for (size_t i = 6; i-- > 0;) {
        cs[i] = char('0' + (sum & 7));
        sum >>= 3;
    }
    cs[6] = '\0';
    std::copy(cs.begin(), cs.end(), h.begin() + 148);
    return h;
}

// Gzips raw bytes (a hand-made tar stream).
inline std::string Gzip(const std::string& raw) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
    std::vector<char> buffer(raw.size() + (1 << 20));
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, int64_t(raw.size()));
    archive_write_header(a, entry);
    archive_write_data(a, raw.data(), raw.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// Every path below root, relative, sorted (symbolic links not followed).
inline std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vex::test
