/*
 * Tests TGlobal, the settings object: deriving paths from a given folder or the executable's
 * folder, reading and rewriting the Config section of Config.ini, and helpers that find a
 * character from the end, name image files after URLs and read the count file. Each test builds
 * its own TGlobal over a temporary folder, so no settings file is shared between cases.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "app/EmoticonsGlobal.h"
#include "app/tests/AppTestSupport.h"
#include "platform/StringList.h"

using namespace vex;
using vex::test::TTempDir;

namespace {

TEST(Global, PathsAndSettings) {
    struct Case {
        const char* what;
        const char* config;  // nullptr: no settings file
        const char* skinFile;
    };
    // Only SkinFile is taken from the file; CurrentWinks starts at 0 in every case, section and
    // key names match regardless of case, and junk falls back to MacOS.skn.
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

TEST(Global, PathsComeFromTheExecutableNotTheWorkingDirectory) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string path(exe, static_cast<size_t>(n));
    std::string dir = path.substr(0, path.rfind('/') + 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // With the working directory at "/", any path built from it would differ from the executable's
    // folder; the old directory is restored before the checks so that a failing expectation still
    // leaves it restored.
    ASSERT_EQ(chdir("/"), 0);
    TGlobal g;
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(g.AppPath, dir);
    EXPECT_EQ(g.ConfigFile, dir + "Config.ini");
    EXPECT_EQ(ExecutableDirectory(), dir);
}

// Existing keys in the Config section are rewritten whatever their case, with SkinFile in its own
// casing; CurrentWinks is appended after the section's last key, and CRLF endings and the other
// sections are kept. A new file uses LF endings, with CurrentWinks before SkinFile.
TEST(Global, WriteSettingsKeepsTheRestOfTheFile) {
    TTempDir dir;
    dir.Write("Config.ini",
              "[Window]\r\nLeft=10\r\n\r\n[CONFIG]\r\nskinfile=Blue.skn\r\nExtra=keep\r\n\r\n[More]\r\nB=2\r\n");
    TGlobal g(dir.Path());
    g.CurrentWinks = 150;
    g.WriteSettings();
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
    EXPECT_EQ(fresh.Read("Config.ini"), "[Config]\nCurrentWinks=7\nSkinFile=MacOS.skn\n");
}

// The result counts from the end: length minus the zero-based index of the last match. "/" in
// "a/b/c" is 5-3=2, "a" in "abc" is 3-0=3. No match, an empty text or an empty character gives -1.
TEST(Global, FindFromEnd) {
    TTempDir dir;
    TGlobal g(dir.Path());
    struct Case { const char* c; const char* s; int expected; };
    const Case cases[] = {
        {"/", "a/b/c", 2}, {"x", "abc", -1}, {"c", "abc", 1}, {"a", "abc", 3},
        {"/", "", -1},     {"", "abc", -1},  {".", "a.b.gif", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(g.FindFromEnd(c.c, c.s), c.expected) << c.c << " in " << c.s;
}

TEST(Global, FileNameFromUrlOfCleanUrls) {
    TTempDir dir;
    TGlobal g(dir.Path());
    struct Case { const char* url; const char* name; };
    // The name is the text after the last "/", with everything after its last dot replaced by
    // "gif": "x.y.z" becomes "x.y.gif", and a name without a dot gets ".gif" added.
    const Case cases[] = {
        {"http://www.vexamo.example/download/pic/smile.gif", "smile.gif"},
        {"http://www.vexamo.example/pic/anim.old.gif", "anim.old.gif"},  // the last dot counts
        {"http://www.vexamo.example/pic/face.png", "face.gif"},          // own extension dropped
        {"http://www.vexamo.example/pic/plain", "plain.gif"},            // no dot after the last "/"
        {"http://h/pic/plain", "plain.gif"},                            // no dot at all
        {"http://h/a/b/x.y.z", "x.y.gif"},
    };
    for (const auto& c : cases) EXPECT_EQ(g.FileNameFromUrl(c.url), c.name) << c.url;
}

TEST(Global, FileNameFromUrlOfUncleanUrlsIsStableDistinctAndSafe) {
    TTempDir dir;
    TGlobal g(dir.Path());
    // URLs without a usable name get a generated one: the same on every call, distinct per URL,
    // ending in .gif with something before it, at most 255 bytes, free of control characters, DEL
    // and "/", and never "." or "..".
    const std::string unclean[] = {
        "smile.gif",                        // no "/"
        "nothing",                          // no "/" and no "."
        "http://www.vexamo.example/",       // last "." before the last "/"
        "http://www.vexamo.example/pics/",  // same
        "http://h/.gif",                    // empty name before the extension
        "http://h/a\nb.gif",                // control character
        std::string("http://h/a\0b.gif", 16),  // NUL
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
    // Success returns 0 with the first line as the count and the remaining lines as the list, with
    // CR removed and empty lines kept. A missing or empty file, or a first line that is not a
    // whole number, returns -1 and sets count to 0.
    const Case cases[] = {
        {"count and urls", "120\r\nhttp://h/a.gif\r\n\r\nhttp://h/b.gif\n", 0, 120, {"http://h/a.gif", "", "http://h/b.gif"}},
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
        // Starting at 99 shows that every outcome overwrites the count.
        int count = 99;
        EXPECT_EQ(g.ReadCountFile(dir.Path() + "Emoticonscount.txt", count, list), c.result) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(list.Items(), c.list) << c.what;
        }
    }
}

TEST(Global, ReadCountFileRefusesHugeFiles) {
    TTempDir dir;
    TGlobal g(dir.Path());
    std::string path = dir.Write("Emoticonscount.txt", "1\n");
    // truncate makes the file one byte over MaxCountFileSize without writing its contents; the
    // read is refused with -1 and count 0.
    ASSERT_EQ(truncate(path.c_str(), TGlobal::MaxCountFileSize + 1), 0);
    TStringList list;
    int count = 5;
    EXPECT_EQ(g.ReadCountFile(path, count, list), -1);
    EXPECT_EQ(count, 0);
}

}  // namespace
