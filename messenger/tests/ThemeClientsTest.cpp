// The installed theme file is the plain form that Pidgin and KDE's emoticon
// framework both read alike: a table of pack theme files, what each becomes
// (or why it is refused), and, for every installed one, what KEmoticons itself
// reads from it through a small probe program. The notes on Pidgin say what
// Pidgin 2.14 showed for the pack's own file when it ran with that theme and
// received the shortcuts in a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "messenger/PackInstaller.h"
#include "messenger/tests/ClientProbes.h"
#include "messenger/tests/PackFixtures.h"

namespace vex {
namespace {

using namespace vex::test;

const std::string H = "Name=T\nDescription=D\nAuthor=A\n";  // a plain header
const std::string P = H + "\n";                             // and the blank line after it

// count shortcuts ":<first>:" ":<first+1>:" ..., separated by blanks.
std::string Shortcuts(int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i) out += " :" + std::to_string(i) + ":";
    return out;
}

struct TThemeCase {
    const char* What;
    std::string Pack;         // the pack's theme file
    std::string Installed;    // the installed theme file; empty when refused
    const char* Refusal;      // part of the reason when refused
    bool KdeMisreadsPack;     // KEmoticons reads the pack's own file otherwise
    bool PidginMisreadsPack;  // Pidgin shows the pack's own file otherwise
};

const std::vector<TThemeCase>& Cases() {
    static const std::vector<TThemeCase> cases = {
        {"already plain", H + "[default]\na.gif :a: :aa:\n! b.gif :b:\n",
         P + "[default]\na.gif :a: :aa:\n! b.gif :b:\n", nullptr, false, false},
        // KDE drops indented lines; Pidgin reads them.
        {"indented lines and tabs", "  Name=T\n Description=D\nAuthor=A\n  [default]\n\ta.gif :a:\n  b.gif\t\t:b:   \n",
         P + "[default]\na.gif :a:\nb.gif :b:\n", nullptr, true, false},
        // Pidgin ignores the header after a byte order mark, and "Name = T":
        // either theme is not found at all. KDE reads no header.
        {"CR LF, byte order mark, blanks around =",
         "\xEF\xBB\xBFName = T\r\nDescription= D\r\nAuthor =A\r\n\r\n[default]\r\na.gif :a:\r\n",
         P + "[default]\na.gif :a:\n", nullptr, false, true},
        // An indented comment is a smiley with the image "#" to both.
        {"comments and blank lines", H + "# theme\n[default]\n\n# b.gif :b:\na.gif :a:\n  # c.gif :c:\nd.gif :d:\n",
         P + "[default]\na.gif :a:\nd.gif :d:\n", nullptr, true, false},
        // To Pidgin only [default] is the default section; KDE also takes
        // [Default], but not [ default ].
        {"[Default], [ default ] and a second [default]",
         H + "[Default]\na.gif :a:\n[XMPP]\nd.gif :d:\n[ default ]\nb.gif :b:\n[default]\nc.gif :c:\n",
         P + "[default]\na.gif :a:\nb.gif :b:\nc.gif :c:\n\n[XMPP]\nd.gif :d:\n", nullptr, true, true},
        // KDE keeps only the last line of an image; Pidgin reads all.
        {"one image on two lines", H + "[default]\na.gif :a:\nb.gif :b:\na.gif :x:\n",
         P + "[default]\na.gif :a: :x:\nb.gif :b:\n", nullptr, true, false},
        // KDE gives :a: to the first smiley, Pidgin to the last.
        {"a shortcut of two smileys", H + "[default]\na.gif :a:\nb.gif :a: :b:\n",
         P + "[default]\na.gif :a:\nb.gif :b:\n", nullptr, true, true},
        // Pidgin's hidden mark is "! " exactly: after "!" and a tab (or two
        // blanks) it shows a broken image. KDE takes any blank.
        {"hidden mark and a tab", H + "[default]\n!\ta.gif :a:\nb.gif :b:\n", P + "[default]\n! a.gif :a:\nb.gif :b:\n",
         nullptr, false, true},
        // Pidgin reads ":-\\" as ":-\", KDE as it stands; quotes are plain characters to both.
        {"quotes and backslashes", H + "[default]\na.gif :a: \"q\" :-\\\\ \"x y\" :-\\\n",
         P + "[default]\na.gif :a: \"q\" \"x y\"\n", nullptr, true, false},
        {"protocol sections", H + "[default]\na.gif :a:\n[ XMPP ]\nb.gif :b:\n[MSN]\nc.gif :c:\n[XMPP]\nd.gif :d:\n",
         P + "[default]\na.gif :a:\n\n[XMPP]\nb.gif :b:\nd.gif :d:\n\n[MSN]\nc.gif :c:\n", nullptr, false, false},
        {"only shortcuts with backslashes", H + "[default]\na.gif :a:\nb.gif :\\ :-\\\\\n", "",
         "the smiley \"b.gif\" of [default] has no shortcut of its own", false, false},
        {"only shortcuts of earlier smileys", H + "[default]\na.gif :a:\nb.gif :a:\n", "",
         "the smiley \"b.gif\" of [default] has no shortcut of its own", false, false},
        // Pidgin looks for the file "!a.gif", KDE for a file without a name.
        {"hidden mark joined to the image", H + "[default]\n!a.gif :a:\n", "",
         "read the image name \"!a.gif\" differently", false, false},
        {"one image on two lines too long for one",
         H + "[default]\na.gif" + std::string(40, ' ') + Shortcuts(0, 30) + "\na.gif " + Shortcuts(30, 30) + "\n", "",
         "the smileys of \"a.gif\" in [default] do not fit on one line", false, false},
        {"carriage return inside a line", H + "[default]\na.gif :a:\rb.gif :b:\n", "", "holds a control character",
         false, false},
    };
    return cases;
}

TEST(PlainTheme, NormalisesOrRefusesPackThemes) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.What);
        try {
            const TThemeInfo info = ParseThemeFile(c.Pack);
            EXPECT_EQ(ThemeFileText(info), c.Installed);
            // The plain form reads back as itself.
            EXPECT_EQ(ThemeFileText(ParseThemeFile(c.Installed)), c.Installed);
        } catch (const EPackError& e) {
            EXPECT_TRUE(c.Installed.empty()) << "refused: " << e.what();
            EXPECT_EQ(e.Kind(), TPackError::BadTheme);
            if (c.Refusal) {
                EXPECT_NE(std::string(e.what()).find(c.Refusal), std::string::npos) << e.what();
            }
        }
    }
}

// ---- KDE's emoticon framework

// A pack of the given theme file with the test images a.gif ... h.gif, each
// 24x24 pixels of its own colour.
std::string PackWithTheme(const std::string& folder, const std::string& theme) {
    std::vector<TPackEntry> e = {{folder + "/", "", TEntryKind::Dir}, {folder + "/theme", theme}};
    for (char c = 'a'; c <= 'h'; ++c) {
        const std::string image = std::string(1, c) + ".gif";
        e.push_back({folder + "/" + image, ReadFile(std::string(VEXAMO_TEST_DATA) + "/" + image)});
    }
    return BuildArchive(e);
}

// What KEmoticons must read for a theme to show all its [default] smileys: as
// many emoticons, each with its own shortcuts, each shortcut turning into its
// own image.
std::string ExpectedKEmoticons(const std::string& theme, const TThemeInfo& info) {
    std::vector<std::string> lines;
    for (int i = 0; i < info.DefaultCount; ++i)
        for (const auto& shortcut : info.Smileys[i].Shortcuts)
            lines.push_back("smiley\t" + info.Smileys[i].Image + "\t" + shortcut + "\t" + info.Smileys[i].Image);
    std::sort(lines.begin(), lines.end());
    std::string out = "theme\t" + theme + "\t" + std::to_string(info.DefaultCount) + "\n";
    for (const auto& line : lines) out += line + "\n";
    return out;
}

TEST(PlainTheme, KEmoticonsShowsEverySmileyOfTheInstalledTheme) {
    int number = 0;
    for (const auto& c : Cases()) {
        if (c.Installed.empty()) continue;
        SCOPED_TRACE(c.What);
        TTempDir home;
        const std::string folder = "case" + std::to_string(++number);
        const std::string pack = home / "pack.tar.gz";
        WriteFile(pack, PackWithTheme(folder, c.Pack));
        const auto roots = ThemeRoots(home.Folder());
        const TThemeInfo info = InstallPackFile(pack, roots);
        for (const auto& root : roots) EXPECT_EQ(ReadFile(root + "/" + folder + "/theme"), c.Installed) << root;
        EXPECT_EQ(AskKEmoticons(home.Folder(), folder), ExpectedKEmoticons(folder, info));

        // The pack's own file, installed as it came, is where KDE goes wrong.
        const std::string raw = "raw-" + folder;
        fs::copy(roots[1] + "/" + folder, roots[1] + "/" + raw);
        WriteFile(roots[1] + "/" + raw + "/theme", c.Pack);
        if (c.KdeMisreadsPack)
            EXPECT_NE(AskKEmoticons(home.Folder(), raw), ExpectedKEmoticons(raw, info));
        else
            EXPECT_EQ(AskKEmoticons(home.Folder(), raw), ExpectedKEmoticons(raw, info));
    }
}

// A message holding every shortcut of the [default] smileys once, and how
// many images of each colour (image a.gif is colour a) it must show.
std::pair<std::string, std::map<std::string, int>> PidginMessage(const TThemeInfo& info) {
    std::string message = "start";
    std::map<std::string, int> expected;
    for (char c = 'a'; c <= 'h'; ++c) expected[std::string(1, c)] = 0;
    for (int i = 0; i < info.DefaultCount; ++i)
        for (const auto& shortcut : info.Smileys[i].Shortcuts) {
            message += " - " + shortcut;
            ++expected.at(info.Smileys[i].Image.substr(0, 1));
        }
    return {message + " - end", expected};
}

TEST(PlainTheme, PidginShowsEverySmileyOfTheInstalledTheme) {
    for (const auto& c : Cases()) {
        if (c.Installed.empty()) continue;
        SCOPED_TRACE(c.What);
        TTempDir home;
        const std::string pack = home / "pack.tar.gz";
        WriteFile(pack, PackWithTheme("faces", c.Pack));
        const TThemeInfo info = InstallPackFile(pack, ThemeRoots(home.Folder()));
        const auto [message, expected] = PidginMessage(info);
        EXPECT_EQ(AskPidgin(home.Folder(), info.Name, message), expected) << message;

        // The pack's own file, installed as it came, is where Pidgin goes wrong.
        TTempDir raw;
        const std::string folder = raw / ".purple/smileys/faces";
        fs::create_directories(raw / ".purple/smileys");
        fs::copy(ThemeRoots(home.Folder())[0] + "/faces", folder);
        WriteFile(folder + "/theme", c.Pack);
        if (c.PidginMisreadsPack)
            EXPECT_NE(AskPidgin(raw.Folder(), info.Name, message), expected) << message;
        else
            EXPECT_EQ(AskPidgin(raw.Folder(), info.Name, message), expected) << message;
    }
}

}  // namespace
}  // namespace vex
