#include <gtest/gtest.h>

#include "app/tests/AppTestSupport.h"
#include "app/uMain.h"

using namespace vex;
using namespace vex::test;

namespace {

const char* const kFailed = "Load the Winks list failed.";

std::vector<std::string> TreeTexts(const TFrmMain& frm) {
    std::vector<std::string> r;
    for (int i = 0; i < frm.treWinksList->Model()->Count(); ++i)
        r.push_back(frm.treWinksList->Model()->Node(i).Text.toStdString());
    return r;
}

TEST(Catalogue, FirstLoadCases) {
    struct Case {
        const char* what;
        const char* file;  // catalogue bytes; nullptr: no file
        std::vector<std::string> tree;
        int currentWinks;
        std::vector<std::string> messages;
        const char* status;       // status text after the load
        const char* currentName;  // "EmoticonName" of FCurrentPack, nullptr: none
    };
    const std::string two = CatalogueXml(PackXml("Cute Faces", "25") + PackXml("Big Grins", "40"));
    const std::string fifthBad = CatalogueXml(PackXml("P1", "1") + PackXml("P2", "2") + PackXml("P3", "1x") +
                                              PackXml("P4", "4") + PackXml("P5", "5"));
    const std::string noName = CatalogueXml(PackXml("P1", "3") + PackXml(nullptr, "4") + PackXml("P3", "5"));
    const std::string noCount = CatalogueXml(PackXml("P1", nullptr) + PackXml("P2", "4"));
    const std::string dup = CatalogueXml(PackXml("Same", "1", "a") + PackXml("Same", "2", "b"));
    const std::string legacy = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<List>" +
                               PackXml("Caf\xE9 \x80", "3") + "</List>";
    const std::string mixed = "<?xml version=\"1.0\"?>\n<Root>\n  <!-- packs -->\n  " + PackXml("P1", "2") +
                              "  <?pi x?>\n  text\n  " + PackXml("P2", "3") + "</Root>\n";
    const std::string overflow = CatalogueXml(PackXml("Big", "2147483647") + PackXml("One", "1"));
    const Case cases[] = {
        {"two packs", two.c_str(), {"Cute Faces", "Big Grins"}, 65, {}, "Total:25 emoticons in packs", "Cute Faces"},
        {"third of five is 1x", fifthBad.c_str(), {"P1", "P2", "P3"}, 3, {kFailed}, "Total:1 emoticons in packs", "P1"},
        {"root without children", "<EmoticonsList/>", {}, 0, {}, "", nullptr},
        {"missing file", nullptr, {}, 0, {kFailed}, "", nullptr},
        {"not well-formed", "<EmoticonsList><Pack></EmoticonsList>", {}, 0, {kFailed}, "", nullptr},
        {"pack without name", noName.c_str(), {"P1"}, 3, {kFailed}, "Total:3 emoticons in packs", "P1"},
        {"first pack without count", noCount.c_str(), {"P1"}, 0, {kFailed}, "", nullptr},
        {"duplicate names", dup.c_str(), {"Same", "Same"}, 3, {}, "Total:1 emoticons in packs", "Same"},
        {"windows-1252", legacy.c_str(), {"Caf\xC3\xA9 \xE2\x82\xAC"}, 3, {}, "Total:3 emoticons in packs",
         "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"comments and text skipped", mixed.c_str(), {"P1", "P2"}, 5, {}, "Total:2 emoticons in packs", "P1"},
        {"total out of range", overflow.c_str(), {"Big", "One"}, 2147483647, {kFailed},
         "Total:2147483647 emoticons in packs", "Big"},
    };
    for (const auto& c : cases) {
        TTestProgram program;
        if (c.file) program.Dir.Write("EmoticonsList.dat", c.file);
        program.Start();
        TMessageRecorder boxes;
        TFrmMain frm;
        frm.LoadWinksList(true);
        EXPECT_EQ(TreeTexts(frm), c.tree) << c.what;
        EXPECT_EQ(Global->CurrentWinks, c.currentWinks) << c.what;
        EXPECT_EQ(boxes.Texts(), c.messages) << c.what;
        EXPECT_EQ(frm.StatusText(), c.status) << c.what;
        if (c.currentName) {
            EXPECT_EQ(frm.CurrentPackText("EmoticonName"), c.currentName) << c.what;
        } else {
            EXPECT_TRUE(frm.FCurrentPack.IsNull()) << c.what;
        }
        // Every node shows the pack icon and keeps its own element.
        for (int i = 0; i < frm.treWinksList->Model()->Count(); ++i) {
            const TPackNode& n = frm.treWinksList->Model()->Node(i);
            EXPECT_EQ(n.ImageIndex, 0);
            EXPECT_EQ(n.Data.AttributeText("EmoticonName"), n.Text.toStdString());
            if (i > 0) {
                EXPECT_FALSE(n.Data == frm.treWinksList->Model()->Node(i - 1).Data) << c.what;
            }
        }
    }
}

TEST(Catalogue, DuplicateNamesKeepTheirOwnElements) {
    TTestProgram program;
    program.Dir.Write("EmoticonsList.dat", CatalogueXml(PackXml("Same", "1", "first") + PackXml("Same", "2", "second")));
    program.Start();
    TFrmMain frm;
    frm.LoadWinksList(true);
    ASSERT_EQ(frm.treWinksList->Model()->Count(), 2);
    EXPECT_EQ(frm.treWinksList->Model()->Node(0).Data.AttributeText("LocalPath"), "first");
    EXPECT_EQ(frm.treWinksList->Model()->Node(1).Data.AttributeText("LocalPath"), "second");
}

TEST(Catalogue, ReloadKeepsTheCurrentPackOfTheReplacedDocument) {
    TTestProgram program;
    program.Dir.Write("EmoticonsList.dat", CatalogueXml(PackXml("Old One", "10", "old1") + PackXml("Old Two", "20")));
    program.Start();
    TMessageRecorder boxes;
    TFrmMain frm;
    frm.LoadWinksList(true);
    frm.treWinksList->SelectRow(1);
    frm.treWinksListClick();
    ASSERT_EQ(frm.CurrentPackText("EmoticonName"), "Old Two");
    frm.SetStatusText("written by the update");

    // The update replaces the catalogue and reloads it.
    program.Dir.Write("EmoticonsList.dat", CatalogueXml(PackXml("New", "7") + PackXml("Newer", "8") + PackXml("N3", "9")));
    frm.LoadWinksList(false);
    EXPECT_EQ(TreeTexts(frm), (std::vector<std::string>{"New", "Newer", "N3"}));
    EXPECT_EQ(Global->CurrentWinks, 24);
    EXPECT_EQ(frm.StatusText(), "written by the update");
    // Still the element of the old document, readable after the reload (ASan proves no use after free).
    EXPECT_EQ(frm.CurrentPackText("EmoticonName"), "Old Two");
    EXPECT_EQ(frm.CurrentPackText("EmoticonsCount"), "20");

    // A reload that cannot open the file: empty tree, the total stays, one message.
    ::unlink((program.Dir.Path() + "EmoticonsList.dat").c_str());
    frm.LoadWinksList(false);
    EXPECT_EQ(frm.treWinksList->Model()->Count(), 0);
    EXPECT_EQ(Global->CurrentWinks, 24);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kFailed});
    EXPECT_EQ(frm.CurrentPackText("EmoticonName"), "Old Two");
    // The next click (on nothing) lets go of the old document.
    frm.treWinksListClick();
    EXPECT_TRUE(frm.FCurrentPack.IsNull());
}

}  // namespace
