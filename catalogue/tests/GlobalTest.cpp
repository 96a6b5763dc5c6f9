/*
 * Exercises the settings object and the program-folder helpers against real temporary folders.
 * TGlobal is given a folder and derives the settings, skin and image paths from it, reading only
 * the skin name from Config.ini, and WriteSettings writes back into that same file.
 * ProgramDirectory keeps the executable's folder when it holds a Config.ini, and otherwise seeds a
 * per-user folder from the defaults in the sibling share folder. UserDataDirectory places that
 * per-user folder from XDG_DATA_HOME or HOME. TEnvVar sets an environment variable for one scope,
 * and Tree snapshots a folder so that two folders can be compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "catalogue/EmoticonsGlobal.h"
#include "catalogue/tests/CatalogueFixtures.h"
#include "platform/StringList.h"
#include "testing/Files.h"

using namespace vex;
using vex::test::TTempDir;

namespace {

// Each case gives TGlobal a Config.ini, or none at all. When the file, section or key is missing
// or unreadable, the skin name falls back to MacOS.skn. Section and key names match without regard
// to case. CurrentWinks starts at 0 even when the file stores a value.
TEST(Global, PathsAndSettings) {
    struct Case {
        const char* what;
        const char* config;  // nullptr: no settings file
        const char* skinFile;
    };
    const Case cases[] = {
        {"missing file", nullptr, "MacOS.skn"},
        {"missing keys", "[Config]\n", "MacOS.skn"},
        {"stored total is ignored", "[Config]\r\nCurrentWinks=57\r\n", "MacOS.skn"},
        {"names without case", "[config]\nSKINFILE=Blue.skn\ncurrentwinks=9\n", "Blue.skn"},
        {"junk", "\x01\x02[[[==\n\xFF", "MacOS.skn"},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        if (c.config) dir.Write("Config.ini", c.config);
        // Without the trailing "/" the folder is taken all the same.
        std::string given = dir.Path().substr(0, dir.Path().size() - 1);
        TGlobal g(given);
        EXPECT_EQ(g.AppPath, dir.Path()) << c.what;
        EXPECT_EQ(g.ConfigFile, dir.Path() + "Config.ini") << c.what;
        EXPECT_EQ(g.SkinFile, c.skinFile) << c.what;
        EXPECT_EQ(g.SkinPath, dir.Path() + "Skins/" + c.skinFile) << c.what;
        EXPECT_EQ(g.ImagePath, dir.Path() + "image/") << c.what;
        EXPECT_EQ(g.CurrentWinks, 0) << c.what;
    }
}

// Sets an environment variable for the life of the object and restores it after.
class TEnvVar {
public:
    // The earlier value, if there is one, is kept so the destructor can put it back; a null value
    // unsets the variable for the scope.
    TEnvVar(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TEnvVar() {
        if (FOld)
            setenv(FName.c_str(), FOld->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }

private:
    std::string FName;
    // Empty when the variable was unset beforehand, so the destructor unsets it rather than
    // leaving an empty value.
    std::optional<std::string> FOld;
};

// Every file below dir (relative name, contents); folders as "name/".
std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string rel = std::filesystem::relative(e.path(), dir).string();
        if (e.is_directory()) {
            files[rel + "/"] = "";
        } else {
            files[rel] = vex::test::ReadFile(e.path().string());
        }
    }
    return files;
}

// An installed prefix: bin/ for the executable, share/vexamo/ with the defaults.
struct TInstalledPrefix {
    // Bin and Share are absolute paths inside Root, and the whole prefix goes away with Root.
    TTempDir Root;
    std::string Bin, Share;
    TInstalledPrefix() {
        Bin = Root.Path() + "bin/";
        Share = Root.Path() + "share/vexamo/";
        std::filesystem::create_directories(Bin);
        std::filesystem::create_directories(Share + "image");
        std::filesystem::create_directories(Share + "Skins/extra");
        Root.Write("share/vexamo/Config.ini", "[Config]\nSkinFile=MacOS.skn\n");
        Root.Write("share/vexamo/EmoticonsList.dat", "<Emoticons/>");
        Root.Write("share/vexamo/image/a.gif", "GIF89a-a");
        Root.Write("share/vexamo/Skins/MacOS.skn", "skin");
        Root.Write("share/vexamo/Skins/extra/more.skn", "more");
        // Lies beside the defaults, but seeding is expected to leave it behind.
        Root.Write("share/vexamo/README", "not part of a program folder");
    }
};

TEST(Global, PathsComeFromTheExecutableNotTheWorkingDirectory) {
    char exe[4096];
    // The expected folder comes from /proc/self/exe. readlink writes no terminator, so the string
    // is built from the returned length n.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string path(exe, static_cast<size_t>(n));
    std::string dir = path.substr(0, path.rfind('/') + 1);
    EXPECT_EQ(ExecutableDirectory(), dir);
    // The test program's folder holds no Config.ini, so it is not a portable
    // program folder: the settings object works in the per-user folder.
    ASSERT_FALSE(std::filesystem::exists(dir + "Config.ini"));
    TTempDir data;
    TEnvVar xdg("XDG_DATA_HOME", data.Path().c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Constructing TGlobal while in "/" shows that the paths do not follow the working directory;
    // the old directory is restored at once so later tests are unaffected.
    ASSERT_EQ(chdir("/"), 0);
    TGlobal g;
    ASSERT_EQ(chdir(cwd), 0);
    // With no Config.ini beside the executable, AppPath is the per-user folder under
    // XDG_DATA_HOME, and that folder must now exist.
    EXPECT_EQ(g.AppPath, data.Path() + "vexamo/");
    EXPECT_EQ(g.ConfigFile, data.Path() + "vexamo/Config.ini");
    EXPECT_TRUE(std::filesystem::is_directory(g.AppPath));
}

TEST(Global, PortableFolderIsTheExecutablesFolder) {
    TInstalledPrefix prefix;
    prefix.Root.Write("bin/Config.ini", "[Config]\nSkinFile=Blue.skn\n");
    TTempDir home;
    const std::string user = home.Path() + "data/vexamo/";
    EXPECT_EQ(ProgramDirectory(prefix.Bin, user), prefix.Bin);
    // Without the trailing "/" the folder is taken all the same.
    EXPECT_EQ(ProgramDirectory(prefix.Root.Path() + "bin", user), prefix.Bin);
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "data")) << "a portable start creates no per-user folder";
    // The settings are read from bin/Config.ini, giving Blue.skn rather than the MacOS.skn in the
    // share defaults.
    EXPECT_EQ(TGlobal(ProgramDirectory(prefix.Bin, user)).SkinFile, "Blue.skn");
}

TEST(Global, InstalledProgramSeedsThePerUserFolder) {
    TInstalledPrefix prefix;
    const auto before = Tree(prefix.Root.Path());
    // The prefix is read-only, as an installation under /usr is.
    std::filesystem::permissions(prefix.Root.Path(),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    // Write permission is removed from the root and from every entry below it, so any attempt to
    // write into the installation fails instead of passing unnoticed.
    for (const auto& e : std::filesystem::recursive_directory_iterator(prefix.Root.Path()))
        std::filesystem::permissions(e.path(),
                                     std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    TTempDir home;
    const std::string user = home.Path() + "new/parents/vexamo/";  // the parents do not exist yet
    // The parent folders do not exist yet, so ProgramDirectory must create the whole chain before
    // it copies.
    ASSERT_EQ(ProgramDirectory(prefix.Bin, user), user);
    auto seeded = Tree(user);
    // Everything under share/ except README, including the nested Skins/extra folder and each
    // file's exact contents.
    const std::map<std::string, std::string> expected = {{"Config.ini", "[Config]\nSkinFile=MacOS.skn\n"},
                                                         {"EmoticonsList.dat", "<Emoticons/>"},
                                                         {"image/", ""},
                                                         {"image/a.gif", "GIF89a-a"},
                                                         {"Skins/", ""},
                                                         {"Skins/MacOS.skn", "skin"},
                                                         {"Skins/extra/", ""},
                                                         {"Skins/extra/more.skn", "more"}};
    EXPECT_EQ(seeded, expected);
    // The seeded folder is private to its owner: read, write and search for the owner only.
    EXPECT_EQ(std::filesystem::status(user).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Everything the program writes goes into the per-user folder.
    TGlobal g(user);
    EXPECT_EQ(g.SkinPath, user + "Skins/MacOS.skn");
    EXPECT_EQ(g.ImagePath, user + "image/");
    g.CurrentWinks = 12;
    g.WriteSettings();
    // The copied Config.ini is updated in place, and CurrentWinks is appended after its SkinFile
    // line.
    EXPECT_EQ(home.Read("new/parents/vexamo/Config.ini"), "[Config]\nSkinFile=MacOS.skn\nCurrentWinks=12\n");
    EXPECT_EQ(Tree(prefix.Root.Path()), before) << "the installation is never written";
    // Owner write is given back to every entry and to the root so the temporary tree can be
    // deleted afterwards; removing an entry needs write permission on the folder that holds it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(prefix.Root.Path()))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::permissions(prefix.Root.Path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// The user folder already holds a changed Config.ini, a changed image, a plain file named Skins
// where the defaults have a folder, and a dangling link named EmoticonsList.dat. Seeding must
// leave all of them as they are.
TEST(Global, SeedingNeverReplacesWhatTheUserHas) {
    TInstalledPrefix prefix;
    TTempDir user;
    user.Write("Config.ini", "[Config]\nUpdateServer=http://127.0.0.1:1/\nCurrentWinks=40\n");
    std::filesystem::create_directories(user.Path() + "image");
    user.Write("image/a.gif", "the user's own a.gif");
    user.Write("Skins", "a file where the defaults have a folder");
    std::filesystem::create_symlink(user.Path() + "elsewhere", user.Path() + "EmoticonsList.dat");  // dangling

    // Running it twice shows that a repeat start changes nothing either.
    for (int start = 0; start < 2; ++start) {  // every start copies only what is missing
        ASSERT_EQ(ProgramDirectory(prefix.Bin, user.Path()), user.Path());
        EXPECT_EQ(user.Read("Config.ini"), "[Config]\nUpdateServer=http://127.0.0.1:1/\nCurrentWinks=40\n");
        EXPECT_EQ(user.Read("image/a.gif"), "the user's own a.gif");
        EXPECT_EQ(user.Read("Skins"), "a file where the defaults have a folder");
        EXPECT_TRUE(std::filesystem::is_symlink(user.Path() + "EmoticonsList.dat"));
        // If the link were followed, copying the default catalogue would create "elsewhere".
        EXPECT_FALSE(std::filesystem::exists(user.Path() + "elsewhere")) << "a link is not written through";
        EXPECT_FALSE(std::filesystem::exists(user.Path() + "README")) << "only the program folder's entries";
    }
    // A default the user has deleted comes back at the next start; temporaries are gone.
    std::filesystem::remove(user.Path() + "image/a.gif");
    // Only a.gif has gone missing, so this start copies it back from the defaults.
    ProgramDirectory(prefix.Bin, user.Path());
    EXPECT_EQ(user.Read("image/a.gif"), "GIF89a-a");
    // No entry whose path contains ".seed-" may remain after seeding.
    for (const auto& e : std::filesystem::recursive_directory_iterator(user.Path()))
        EXPECT_EQ(e.path().string().find(".seed-"), std::string::npos) << e.path();
}

TEST(Global, UserDataDirectory) {
    struct Case {
        const char* what;
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* expected;
    };
    // An absolute XDG_DATA_HOME gets the folder name appended with a single slash. An unset, empty
    // or relative one falls back to HOME/.local/share, and a trailing slash on HOME is not
    // doubled.
    const Case cases[] = {
        {"XDG_DATA_HOME", "/data/home", "/home/u", "/data/home/vexamo/"},
        {"XDG_DATA_HOME with a slash", "/data/home/", "/home/u", "/data/home/vexamo/"},
        {"unset", nullptr, "/home/u", "/home/u/.local/share/vexamo/"},
        {"empty", "", "/home/u/", "/home/u/.local/share/vexamo/"},
        {"relative is ignored", "rel/data", "/home/u", "/home/u/.local/share/vexamo/"},
    };
    for (const auto& c : cases) {
        // Both variables are set for each case and restored when the iteration ends.
        TEnvVar xdg("XDG_DATA_HOME", c.xdg);
        TEnvVar home("HOME", c.home);
        EXPECT_EQ(UserDataDirectory(), c.expected) << c.what;
    }
}

TEST(Global, WriteSettingsKeepsTheRestOfTheFile) {
    TTempDir dir;
    // A mixed-case section and key, CRLF lines, and other sections before and after the settings.
    dir.Write("Config.ini",
              "[Window]\r\nLeft=10\r\n\r\n[CONFIG]\r\nskinfile=Blue.skn\r\nExtra=keep\r\n\r\n[More]\r\nB=2\r\n");
    TGlobal g(dir.Path());
    g.CurrentWinks = 150;
    g.WriteSettings();
    // The key line is rewritten as SkinFile, and CurrentWinks goes at the end of the section,
    // before its blank line. CRLF is kept, and every other line stays untouched.
    EXPECT_EQ(dir.Read("Config.ini"),
              "[Window]\r\nLeft=10\r\n\r\n[CONFIG]\r\nSkinFile=Blue.skn\r\nExtra=keep\r\nCurrentWinks=150\r\n"
              "\r\n[More]\r\nB=2\r\n");
    TGlobal again(dir.Path());
    EXPECT_EQ(again.SkinFile, "Blue.skn");
    // A new file gets the section with both keys, in order.
    TTempDir fresh;
    TGlobal f(fresh.Path());
    f.CurrentWinks = 7;
    f.WriteSettings();
    // A new file uses "\n" line ends, with CurrentWinks written before SkinFile.
    EXPECT_EQ(fresh.Read("Config.ini"), "[Config]\nCurrentWinks=7\nSkinFile=MacOS.skn\n");
}

TEST(Global, FindFromEnd) {
    TTempDir dir;
    TGlobal g(dir.Path());
    struct Case {
        const char* c;
        const char* s;
        int expected;
    };
    // The result is the length of s minus the index of the last match. For "." in "a.b.gif", the
    // last dot is at index 3, so 7 − 3 = 4. No match, an empty s or an empty c gives −1.
    const Case cases[] = {
        {"/", "a/b/c", 2}, {"x", "abc", -1}, {"c", "abc", 1},     {"a", "abc", 3},
        {"/", "", -1},     {"", "abc", -1},  {".", "a.b.gif", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(g.FindFromEnd(c.c, c.s), c.expected) << c.c << " in " << c.s;
}

TEST(Global, FileNameFromUrlOfCleanUrls) {
    TTempDir dir;
    TGlobal g(dir.Path());
    struct Case {
        const char* url;
        const char* name;
    };
    // The name is what follows the last "/". Its extension, from the last dot on, is swapped for
    // ".gif", or ".gif" is appended when there is no dot, so "x.y.z" becomes "x.y.gif".
    const Case cases[] = {
        {"http://www.vexamo.example/download/pic/smile.gif", "smile.gif"},
        {"http://www.vexamo.example/pic/anim.old.gif", "anim.old.gif"},  // the last dot counts
        {"http://www.vexamo.example/pic/face.png", "face.gif"},          // own extension dropped
        {"http://www.vexamo.example/pic/plain", "plain.gif"},            // no dot after the last "/"
        {"http://h/pic/plain", "plain.gif"},                             // no dot at all
        {"http://h/a/b/x.y.z", "x.y.gif"},
    };
    for (const auto& c : cases) EXPECT_EQ(g.FileNameFromUrl(c.url), c.name) << c.url;
}

TEST(Global, FileNameFromUrlOfUncleanUrlsIsStableDistinctAndSafe) {
    TTempDir dir;
    TGlobal g(dir.Path());
    // None of these fits the clean rule. Each must still give a stable name that ends in ".gif"
    // with something before it, fits in 255 bytes, is neither "." nor "..", and holds no control
    // byte, DEL or "/".
    const std::string unclean[] = {
        "smile.gif",                                   // no "/"
        "nothing",                                     // no "/" and no "."
        "http://www.vexamo.example/",                  // last "." before the last "/"
        "http://www.vexamo.example/pics/",             // same
        "http://h/.gif",                               // empty name before the extension
        "http://h/a\nb.gif",                           // control character
        std::string("http://h/a\0b.gif", 16),          // NUL
        "http://h/" + std::string(300, 'x') + ".gif",  // too long for a file name
        "",
    };
    std::set<std::string> names;
    for (const auto& url : unclean) {
        const std::string name = g.FileNameFromUrl(url);
        EXPECT_EQ(name, g.FileNameFromUrl(url)) << "stable";
        EXPECT_NE(name, ".gif");
        EXPECT_GT(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ".gif");
        EXPECT_LE(name.size(), 255u);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        for (unsigned char ch : name) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F && ch != '/') << name;
        names.insert(name);
    }
    // Every unclean URL, the empty one included, gets a name of its own.
    EXPECT_EQ(names.size(), std::size(unclean)) << "one distinct name per URL";
    // The same value across runs and builds.
    EXPECT_EQ(g.FileNameFromUrl(""), "url-cbf29ce484222325.gif");
}

TEST(Global, ReadCountFile) {
    struct Case {
        const char* what;
        const char* text;  // nullptr: no file
        int result, count;
        std::vector<std::string> list;
    };
    // The first line is the count, and each later line becomes a list entry. A blank line stays as
    // an empty entry, and both CRLF and LF line ends are stripped. A missing, empty or non-numeric
    // file gives −1.
    const Case cases[] = {
        {"count and urls",
         "120\r\nhttp://h/a.gif\r\n\r\nhttp://h/b.gif\n",
         0,
         120,
         {"http://h/a.gif", "", "http://h/b.gif"}},
        {"count only", "5", 0, 5, {}},
        {"empty file", "", -1, 0, {}},
        {"not a number", "12a\nhttp://h/a.gif\n", -1, 0, {}},
        {"missing file", nullptr, -1, 0, {}},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        TGlobal g(dir.Path());
        if (c.text) dir.Write("Emoticonscount.txt", c.text);
        TStringList list;
        // Seeded with 99 so the failing cases show that the count is reset to 0.
        int count = 99;
        EXPECT_EQ(g.ReadCountFile(dir.Path() + "Emoticonscount.txt", count, list), c.result) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        // The list is compared only on success; the cases expect nothing of it after a failure.
        if (c.result == 0) {
            EXPECT_EQ(list.Items(), c.list) << c.what;
        }
    }
}

TEST(Global, ReadCountFileRefusesHugeFiles) {
    TTempDir dir;
    TGlobal g(dir.Path());
    std::string path = dir.Write("Emoticonscount.txt", "1\n");
    // truncate grows the file to one byte past MaxCountFileSize without writing that much data, so
    // the refusal by size can be checked quickly.
    ASSERT_EQ(truncate(path.c_str(), TGlobal::MaxCountFileSize + 1), 0);
    TStringList list;
    int count = 5;
    EXPECT_EQ(g.ReadCountFile(path, count, list), -1);
    EXPECT_EQ(count, 0);
}

}  // namespace
