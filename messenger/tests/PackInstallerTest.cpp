// Pack unpacking, theme and image checks, and installation into theme roots
// under a temporary home, including hostile archives.
#include "messenger/PackInstaller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "messenger/MessengerContentInstallerLibrary_TLB.h"
#include "messenger/tests/PackFixtures.h"

namespace vex {
namespace {

using namespace vex::test;

// ---- theme file

TEST(ThemeFile, ParsesHeaderSectionsAndSmileys) {
    // Combines a UTF-8 byte order mark, CR LF endings, comments before the header and inside a
    // section, a hidden-mark line and a second section, all of which the parser has to accept.
    const std::string text =
        "\xEF\xBB\xBF# comment before the header\r\n"  // byte order mark, comment, CR LF
        "Name=Cute Faces\r\n"
        "Description=Round faces\r\n"
        "Icon=icon.png\r\n"
        "Author=Vexamo\r\n"
        "\r\n"
        "[default]\r\n"
        "smile.gif   :)   :-)\r\n"
        "! hidden.gif  :x\r\n"  // hidden smiley
        "# a comment inside a section\r\n"
        "[XMPP]\r\n"
        "wink.gif ;)\r\n";
    TThemeInfo info = ParseThemeFile(text);
    EXPECT_EQ(info.Name, "Cute Faces");
    EXPECT_EQ(info.Description, "Round faces");
    EXPECT_EQ(info.Icon, "icon.png");
    EXPECT_EQ(info.Author, "Vexamo");
    // Smileys of every section are kept (three), while DefaultCount counts only the two in
    // [default], the hidden one included.
    ASSERT_EQ(info.Smileys.size(), 3u);
    EXPECT_EQ(info.DefaultCount, 2);
    EXPECT_EQ(info.Smileys[0].Image, "smile.gif");
    EXPECT_EQ(info.Smileys[0].Shortcuts, (std::vector<std::string>{":)", ":-)"}));
    EXPECT_FALSE(info.Smileys[0].Hidden);
    EXPECT_TRUE(info.Smileys[1].Hidden);
    EXPECT_EQ(info.Smileys[1].Image, "hidden.gif");
    EXPECT_EQ(info.Smileys[2].Image, "wink.gif");
}

// A smiley line of exactly n bytes whose tokens are all short.
std::string SmileyLine(size_t n) {
    // Appends blank-separated runs of at most 60 'x' until the length is exactly n, e.g. n = 70:
    // "b.gif" (5), a blank and 60 x (66), a blank and 3 x (70); the newline is extra, and tokens
    // stay below the token limit so only the line length is tested.
    std::string line = "b.gif";
    while (line.size() < n) line += " " + std::string(std::min<size_t>(60, n - line.size() - 1), 'x');
    return line + "\n";
}

// Each case breaks one rule of an otherwise valid theme and has to fail as BadTheme specifically,
// not as acceptance or as another error kind.
TEST(ThemeFile, RejectsMalformedThemes) {
    const std::string head = "Name=N\nDescription=D\nAuthor=A\n";
    const std::string body = "[default]\na.gif :)\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no Name", "Description=D\nAuthor=A\n" + body},
        {"empty Name", "Name=  \nDescription=D\nAuthor=A\n" + body},
        {"Name none", "Name=none\nDescription=D\nAuthor=A\n" + body},
        {"no Description", "Name=N\nAuthor=A\n" + body},
        {"no Author", "Name=N\nDescription=D\n" + body},
        {"no [default]", head + "[XMPP]\na.gif :)\n"},
        {"empty [default]", head + "[default]\n# nothing\n"},
        {"line of 255 bytes", head + body + SmileyLine(255)},
        {"token of 64 bytes", head + body + "b.gif " + std::string(64, 'x') + "\n"},
        {"invalid UTF-8", head + body + "b.gif \xC3\x28\n"},
        {"overlong UTF-8", head + body + "b.gif \xC0\xAF\n"},
        {"image with a folder", head + "[default]\nsub/a.gif :)\n"},
        {"image ..", head + "[default]\n.. :)\n"},
        {"smiley without shortcut", head + "[default]\na.gif\n"},
        {"hidden mark only", head + "[default]\n! a.gif\n"},
        {"malformed section", head + "[default\na.gif :)\n"},
        {"icon with a folder", "Icon=../x.png\n" + head + body},
        {"NUL byte", head + body + std::string("b.gif :\0x\n", 10)},
    };
    // ADD_FAILURE rather than FAIL keeps checking the remaining cases after one is wrongly
    // accepted.
    for (const auto& c : cases) {
        try {
            ParseThemeFile(c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EPackError& e) {
            EXPECT_EQ(e.Kind(), TPackError::BadTheme) << c.what;
        }
    }
    // The limits themselves are fine: a 254-byte line and a 63-byte token.
    EXPECT_NO_THROW(ParseThemeFile(head + body + SmileyLine(254)));
    // Together with the cases above, this puts the limits exactly at 255 bytes per line and 64
    // bytes per token.
    EXPECT_NO_THROW(ParseThemeFile(head + body + "b.gif " + std::string(63, 'x') + "\n"));
}

// ---- images

TEST(ImageCheck, KnowsGifPngAndJpeg) {
    // Variants of the one fixture GIF: the missing trailer is tolerated, while a zero width, an
    // out-of-range code size and data cut inside the image's sub-block are not.
    std::string gif = TinyGif();
    std::string noTrailer = gif.substr(0, gif.size() - 1);
    std::string zeroWidth = gif;
    zeroWidth[6] = 0;
    std::string badCodeSize = gif;
    badCodeSize[29] = 12;                            // LZW minimum code size out of range
    std::string truncatedImage = gif.substr(0, 32);  // image data cut inside its sub-block
    struct Case {
        const char* what;
        std::string bytes;
        bool image;
    } cases[] = {
        {"gif", gif, true},
        {"gif without trailer", noTrailer, true},
        {"png", TinyPng(), true},
        {"jpeg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), true},
        {"text", "smile", false},
        {"empty", "", false},
        {"gif header only", gif.substr(0, 13), false},
        {"gif of width 0", zeroWidth, false},
        {"gif with a bad code size", badCodeSize, false},
        {"gif cut inside its only image", truncatedImage, false},
        {"png signature without IHDR", TinyPng().substr(0, 12), false},
    };
    // IsImageData takes raw bytes and a length; the empty case passes a length of 0.
    for (const auto& c : cases)
        EXPECT_EQ(IsImageData(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.image) << c.what;
}

// ---- installation

class PackInstall : public ::testing::Test {
protected:
    // Home and Roots are initialised from Temp in declaration order, so Temp has to stay declared
    // first; every test gets its own temporary folder.
    TTempDir Temp;
    std::string Home = Temp / "home";
    std::vector<std::string> Roots = ThemeRoots(Home);

    // Always the same path, so each call overwrites the previous pack; Tree relies on that name to
    // leave it out.
    std::string WritePack(const std::string& bytes) {
        const std::string path = Temp / "pack.bin";
        WriteFile(path, bytes);
        return path;
    }
    // Everything in the temporary folder apart from the pack file itself.
    std::vector<std::string> Tree() {
        auto all = ListTree(Temp.Folder());
        all.erase(std::remove(all.begin(), all.end(), "pack.bin"), all.end());
        return all;
    }
};

// The same pack is installed as tar.gz and then as zip over the first install, so the checks also
// cover reinstalling an identical theme.
TEST_F(PackInstall, InstallsIntoPidginAndKdeFolders) {
    for (TArchiveKind kind : {TArchiveKind::TarGz, TArchiveKind::Zip}) {
        TThemeInfo info = InstallPackFile(WritePack(BuildArchive(GoodPackEntries("cute-faces", 3), kind)), Roots);
        EXPECT_EQ(info.Name, "Cute Faces");
        EXPECT_EQ(info.DefaultCount, 3);
        for (const auto& root : Roots) {
            // Exactly the theme file and the three images end up in the folder; the archive's
            // folder entry adds nothing else.
            EXPECT_EQ(ListTree(root + "/cute-faces"), (std::vector<std::string>{"s0.gif", "s1.gif", "s2.gif", "theme"}))
                << root;
            // The theme file in its plain form (the pack's has two blanks between tokens).
            EXPECT_EQ(ReadFile(root + "/cute-faces/theme"),
                      "Name=Cute Faces\nDescription=Round faces drawn for the tests\nIcon=s0.gif\nAuthor=Vexamo\n"
                      "\n[default]\ns0.gif :0: (f0)\ns1.gif :1: (f1)\ns2.gif :2: (f2)\n");
            EXPECT_EQ(ReadFile(root + "/cute-faces/s1.gif"), TinyGif());
            // The installed theme checks out like the pack did.
            EXPECT_EQ(CheckThemeFolder(root + "/cute-faces").DefaultCount, 3);
            // Only the theme itself is left: no staging folder.
            EXPECT_EQ(ListTree(root), (std::vector<std::string>{"cute-faces", "cute-faces/s0.gif", "cute-faces/s1.gif",
                                                                "cute-faces/s2.gif", "cute-faces/theme"}));
        }
    }
}

// The "./" prefix is dropped from entry paths, so the theme folder is "faces"; a PNG serves as
// both icon and smiley, and each root is checked once.
TEST_F(PackInstall, AcceptsLeadingDotSlashAndPng) {
    std::vector<TPackEntry> e = {
        {"./", "", TEntryKind::Dir},
        {"./faces/theme", "Name=F\nDescription=D\nAuthor=A\nIcon=i.png\n[default]\ni.png :)\n"},
        {"./faces/i.png", TinyPng()}};
    InstallPackFile(WritePack(BuildArchive(e)), Roots);
    EXPECT_TRUE(fs::is_regular_file(Roots[0] + "/faces/i.png"));
    EXPECT_TRUE(fs::is_regular_file(Roots[1] + "/faces/theme"));
}

// The whole cute-faces folder is replaced, so old.gif disappears; six entries remain per root:
// cute-faces with s0.gif, s1.gif and theme, plus other-theme and its theme file.
TEST_F(PackInstall, ReplacesThemeOfSameFolderAndLeavesOthers) {
    for (const auto& root : Roots) {
        fs::create_directories(root + "/cute-faces");
        fs::create_directories(root + "/other-theme");
        WriteFile(root + "/cute-faces/old.gif", "old");
        WriteFile(root + "/other-theme/theme", "other");
    }
    InstallPackFile(WritePack(BuildArchive(GoodPackEntries("cute-faces", 2))), Roots);
    for (const auto& root : Roots) {
        EXPECT_FALSE(fs::exists(root + "/cute-faces/old.gif"));
        EXPECT_TRUE(fs::exists(root + "/cute-faces/s1.gif"));
        EXPECT_EQ(ReadFile(root + "/other-theme/theme"), "other");
        EXPECT_EQ(ListTree(root).size(), 6u);  // two folders, three new files, one other file
    }
}

// The last entry is s1.gif; turning it into text makes the pack fail its image check, and each
// root keeps exactly its previous theme file.
TEST_F(PackInstall, FailureKeepsExistingThemeIntact) {
    for (const auto& root : Roots) {
        fs::create_directories(root + "/cute-faces");
        WriteFile(root + "/cute-faces/theme", "previous");
    }
    auto entries = GoodPackEntries("cute-faces", 2);
    entries.back().Data = "not an image";
    EXPECT_THROW(InstallPackFile(WritePack(BuildArchive(entries)), Roots), EPackError);
    for (const auto& root : Roots) {
        EXPECT_EQ(ListTree(root), (std::vector<std::string>{"cute-faces", "cute-faces/theme"}));
        EXPECT_EQ(ReadFile(root + "/cute-faces/theme"), "previous");
    }
}

// Roots[0] is a plain file, so the first root cannot be written; Roots[1] not existing afterwards
// shows the failure stops the install before the second root is touched.
TEST_F(PackInstall, CannotWriteWhenTheRootIsAFile) {
    fs::create_directories(Home + "/.purple");
    WriteFile(Roots[0], "not a folder");
    try {
        InstallPackFile(WritePack(BuildArchive(GoodPackEntries())), Roots);
        FAIL() << "installed";
    } catch (const EPackError& e) {
        EXPECT_EQ(e.Kind(), TPackError::CannotWrite);
    }
    EXPECT_FALSE(fs::exists(Roots[1]));
}

// Leftovers named ".vexamo-staging-" plus exactly six letters or digits are removed, whether
// folders, files or links, without following the links; each name in kept misses that pattern in
// one way and stays.
TEST_F(PackInstall, RemovesStagingLeftOverByAKilledInstallation) {
    // Outside the roots: what links point to, which must stay untouched.
    const std::string outside = Temp / "outside";
    fs::create_directories(outside + "/folder");
    WriteFile(outside + "/folder/keep", "keep");
    WriteFile(outside + "/file", "keep");
    const std::vector<std::string> kept = {
        ".vexamo-staging-ABC12",    // one letter short
        ".vexamo-staging-ABC1234",  // one letter too many
        ".vexamo-staging-AB_123",   // not a letter or digit
        ".Vexamo-staging-ABC123",   // other case
        "vexamo-staging-ABC123",    // no dot
        ".vexamo-staging-ABC123.old", "cute-faces-old",
    };
    for (const auto& root : Roots) {
        // A staging folder as a kill leaves it: a half-unpacked theme, a
        // half-downloaded pack, and a link inside that points outside.
        const std::string left = root + "/.vexamo-staging-q7Xk2P";
        fs::create_directories(left + "/unpacked/cute-faces");
        WriteFile(left + "/unpacked/cute-faces/theme", "half");
        WriteFile(left + "/pack.download", "half");
        fs::create_symlink(outside + "/folder", left + "/unpacked/link");
        // Links and a file under staging names, pointing outside.
        fs::create_directory_symlink(outside + "/folder", root + "/.vexamo-staging-Lnk001");
        fs::create_symlink(outside + "/file", root + "/.vexamo-staging-Lnk002");
        fs::create_symlink(outside + "/missing", root + "/.vexamo-staging-Lnk003");
        WriteFile(root + "/.vexamo-staging-File01", "stray");
        for (const auto& name : kept) fs::create_directories(root + "/" + name);
    }
    // One staging folder is still in use by a running installation (it holds the lock).
    const std::string busy = Roots[1] + "/.vexamo-staging-Busy01";
    fs::create_directories(busy);
    const int busyFd = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busyFd, 0);
    // An exclusive flock on the folder marks it as held by a running installation, so this install
    // has to leave it in place.
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

    // The expected top-level listing is the kept names, the new theme folder, and Busy01 only in
    // Roots[1].
    InstallPackFile(WritePack(BuildArchive(GoodPackEntries("cute-faces", 2))), Roots);
    for (const auto& root : Roots) {
        std::vector<std::string> expected = kept;
        expected.push_back("cute-faces");
        if (root == Roots[1]) expected.push_back(".vexamo-staging-Busy01");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> top;
        for (const auto& e : fs::directory_iterator(root)) top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, expected) << root;
    }
    // Removing the links must not reach their targets: the outside tree is unchanged.
    EXPECT_EQ(ListTree(outside), (std::vector<std::string>{"file", "folder", "folder/keep"}));
    EXPECT_EQ(ReadFile(outside + "/folder/keep"), "keep");
    ::close(busyFd);
    // Once its owner has gone, the next installation removes it too.
    InstallPackFile(WritePack(BuildArchive(GoodPackEntries("cute-faces", 2))), Roots);
    // Once close has released the lock, the next install removes Busy01 like any other leftover.
    EXPECT_FALSE(fs::exists(busy));
}

// A good pack with one extra entry appended after its images.
std::vector<TPackEntry> WithEntry(TPackEntry extra) {
    auto e = GoodPackEntries();
    e.push_back(std::move(extra));
    return e;
}

// A good pack plus n empty files; 100000 of them goes over the entry limit.
std::vector<TPackEntry> ManyEntries(int n) {
    std::vector<TPackEntry> e = GoodPackEntries();
    for (int i = 0; i < n; ++i) e.push_back({"cute-faces/e" + std::to_string(i), ""});
    return e;
}

// Each case has to fail with its own error kind and leave no theme folder, staging folder or
// escaped file behind, only the empty roots and their parents.
TEST_F(PackInstall, HostilePacksFailCleanly) {
    const std::string outside = Temp / "evil";
    auto noTheme = GoodPackEntries();
    noTheme.erase(noTheme.begin() + 1);
    auto noAuthor = GoodPackEntries();
    noAuthor[1].Data = ThemeText(3, "Cute Faces", false);
    auto notImage = GoodPackEntries();
    notImage[3].Data = "GIF89a but not really";
    auto bigFiles = GoodPackEntries();
    // Thirteen files of 4 MiB, each within the per-file limit but 52 MiB together, over the 50 MiB
    // total.
    for (int i = 0; i < 13; ++i) bigFiles.push_back({"cute-faces/big" + std::to_string(i), std::string(4 << 20, 'z')});
    // A valid archive, cut in half for the truncated case.
    const std::string good = BuildArchive(GoodPackEntries());
    // The over-20 MiB case begins with the gzip signature followed by zeros and is expected to
    // fail as TooLarge.
    struct Case {
        const char* what;
        std::string bytes;
        TPackError error;
    } cases[] = {
        {"../ entry", BuildArchive(WithEntry({"cute-faces/../../evil", "x"})), TPackError::UnsafeEntry},
        {"../ at the start", BuildArchive(WithEntry({"../evil", "x"})), TPackError::UnsafeEntry},
        {"absolute path", BuildArchive(WithEntry({outside, "x"})), TPackError::UnsafeEntry},
        {"symlink", BuildArchive(WithEntry({"cute-faces/link", "", TEntryKind::Symlink, outside})),
         TPackError::UnsafeEntry},
        {"symlink folder then file through it",
         BuildArchive({{"cute-faces", "", TEntryKind::Symlink, Temp.Folder()}, {"cute-faces/evil", "x"}}),
         TPackError::UnsafeEntry},
        {"hard link", BuildArchive(WithEntry({"cute-faces/hl", "", TEntryKind::Hardlink, "cute-faces/theme"})),
         TPackError::UnsafeEntry},
        {"character device", BuildArchive(WithEntry({"cute-faces/null", "", TEntryKind::CharDevice})),
         TPackError::UnsafeEntry},
        {"fifo", BuildArchive(WithEntry({"cute-faces/pipe", "", TEntryKind::Fifo})), TPackError::UnsafeEntry},
        {"backslash path", BuildArchive(WithEntry({"cute-faces/..\\..\\evil", "x"})), TPackError::UnsafeEntry},
        {"duplicate entry", BuildArchive(WithEntry({"cute-faces/theme", "again"})), TPackError::UnsafeEntry},
        {"3 GiB claimed size", Gzip(RawTarHeader("cute-faces/huge.gif", 3ull << 30)), TPackError::TooLarge},
        {"100,000 entries", BuildArchive(ManyEntries(100000)), TPackError::TooLarge},
        {"file over 4 MiB",
         BuildArchive(WithEntry({"cute-faces/big", std::string((4 << 20) + 1, 'z')}), TArchiveKind::Zip),
         TPackError::TooLarge},
        {"over 50 MiB in all", BuildArchive(bigFiles), TPackError::TooLarge},
        {"no theme file", BuildArchive(noTheme), TPackError::BadTheme},
        {"theme without Author", BuildArchive(noAuthor), TPackError::BadTheme},
        {"image that is not an image", BuildArchive(notImage), TPackError::BadImage},
        {"second top-level folder", BuildArchive(WithEntry({"other/theme", "x"})), TPackError::NotAPack},
        {"file at the top level", BuildArchive(WithEntry({"README", "x"})), TPackError::NotAPack},
        {"nested folder", BuildArchive(WithEntry({"cute-faces/sub/a.gif", TinyGif()})), TPackError::NotAPack},
        {"hidden theme folder", BuildArchive(GoodPackEntries(".hidden")), TPackError::NotAPack},
        {"empty archive", BuildArchive({}), TPackError::NotAPack},
        {"plain text", "Name=not an archive", TPackError::NotAPack},
        {"truncated archive", good.substr(0, good.size() / 2), TPackError::NotAPack},
        {"over 20 MiB", std::string("\x1F\x8B") + std::string((20 << 20) + 1, '\0'), TPackError::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            InstallPackFile(WritePack(c.bytes), Roots);
            ADD_FAILURE() << "installed";
        } catch (const EPackError& e) {
            EXPECT_EQ(e.Kind(), c.error) << e.what();
        }
        // Nothing outside staging, nothing left in the theme folders.
        std::error_code ec;
        // symlink_status makes a dangling link at that path count as existing too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside, ec)));
        // Tree lists everything under Temp except pack.bin; only the roots and their parent
        // folders may be there.
        for (const auto& path : Tree())
            EXPECT_TRUE(path == "home" || path == "home/.purple" || path == "home/.purple/smileys" ||
                        path == "home/.local" || path == "home/.local/share" || path == "home/.local/share/emoticons")
                << path;
    }
}

// Every pack error has to map to a failing HRESULT, and no two to the same one, so a caller can
// tell them apart from the code alone.
TEST(PackExtract, ErrorCodesAreDistinct) {
    const TPackError all[] = {TPackError::Download,    TPackError::TooLarge, TPackError::NotAPack,
                              TPackError::UnsafeEntry, TPackError::BadTheme, TPackError::BadImage,
                              TPackError::CannotWrite};
    // The set drops duplicates, so a size equal to the seven kinds proves they are all distinct.
    std::set<HRESULT> codes;
    for (TPackError e : all) {
        EXPECT_TRUE(Failed(PackErrorCode(e)));
        codes.insert(PackErrorCode(e));
    }
    EXPECT_EQ(codes.size(), std::size(all));
}

}  // namespace
}  // namespace vex
