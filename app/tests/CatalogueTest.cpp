/*
 * Tests how the main window loads the pack catalogue file into its tree: node texts, the summed
 * total of emoticons, message boxes, status text and the current pack. Each case builds a fresh
 * program folder, writes the catalogue (or none), starts it and calls LoadWinksList on a new
 * window while a message recorder captures boxes. The reload test checks which state survives
 * replacing the document, and the bounds table checks that a failed load leaves an empty tree and
 * an unchanged total, and that the check of a downloaded catalogue agrees with the load.
 */
#include <gtest/gtest.h>

#include "catalogue/Catalogue.h"
#include "app/tests/AppTestSupport.h"
#include "app/uMain.h"

using namespace vex;
using namespace vex::test;

namespace {

// The single message text every failed load shows.
const char* const kFailed = "Load the Winks list failed.";

// Node texts in model order, for comparison with a case's expected list.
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
    // The declared windows-1252 encoding is honoured: the two non-ASCII bytes must come back as
    // their UTF-8 encodings, both in the tree and in the current pack's name.
    const std::string legacy =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<List>" + PackXml("Caf\xE9 \x80", "3") + "</List>";
    // Comments, a processing instruction and stray text between packs are skipped rather than read
    // as packs.
    const std::string mixed = "<?xml version=\"1.0\"?>\n<Root>\n  <!-- packs -->\n  " + PackXml("P1", "2") +
                              "  <?pi x?>\n  text\n  " + PackXml("P2", "3") + "</Root>\n";
    const std::string overflow = CatalogueXml(PackXml("Big", "2147483647") + PackXml("One", "1"));
    // Reading the table: the total sums counts in order until a bad pack stops the load, and the
    // status names only the first pack's count. Two packs give 25+40=65 with status 25. With "1x"
    // third, P3 is still listed but not added, P4 and P5 never appear, and the total is 1+2=3. An
    // unnamed pack is not listed at all. With the overflow case, adding 1 to 2147483647 would
    // overflow, so "One" is listed but the total stays 2147483647 and the message shows.
    const Case cases[] = {
        {"two packs", two.c_str(), {"Cute Faces", "Big Grins"}, 65, {}, "Total:25 emoticons in packs", "Cute Faces"},
        {"third of five is 1x", fifthBad.c_str(), {"P1", "P2", "P3"}, 3, {kFailed}, "Total:1 emoticons in packs", "P1"},
        {"root without children", "<EmoticonsList/>", {}, 0, {}, "", nullptr},
        {"missing file", nullptr, {}, 0, {kFailed}, "", nullptr},
        {"not well-formed", "<EmoticonsList><Pack></EmoticonsList>", {}, 0, {kFailed}, "", nullptr},
        {"pack without name", noName.c_str(), {"P1"}, 3, {kFailed}, "Total:3 emoticons in packs", "P1"},
        {"first pack without count", noCount.c_str(), {"P1"}, 0, {kFailed}, "", nullptr},
        {"duplicate names", dup.c_str(), {"Same", "Same"}, 3, {}, "Total:1 emoticons in packs", "Same"},
        {"windows-1252",
         legacy.c_str(),
         {"Caf\xC3\xA9 \xE2\x82\xAC"},
         3,
         {},
         "Total:3 emoticons in packs",
         "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"comments and text skipped", mixed.c_str(), {"P1", "P2"}, 5, {}, "Total:2 emoticons in packs", "P1"},
        {"total out of range",
         overflow.c_str(),
         {"Big", "One"},
         2147483647,
         {kFailed},
         "Total:2147483647 emoticons in packs",
         "Big"},
    };
    for (const auto& c : cases) {
        TTestProgram program;
        if (c.file) program.Dir.Write("EmoticonsList.dat", c.file);
        program.Start();
        // The recorder is made before the window, so boxes shown while the window is built or
        // loading are caught too.
        TMessageRecorder boxes;
        TFrmMain frm;
        // With true the status text is set from the first pack; the reload test shows that false
        // leaves the status as it was.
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
            // Neighbouring nodes must not share an element, which matters when names repeat.
            if (i > 0) {
                EXPECT_FALSE(n.Data == frm.treWinksList->Model()->Node(i - 1).Data) << c.what;
            }
        }
    }
}

// Two packs with one name keep their own LocalPath, so each node reads its own element rather than
// a lookup by name.
TEST(Catalogue, DuplicateNamesKeepTheirOwnElements) {
    TTestProgram program;
    program.Dir.Write("EmoticonsList.dat",
                      CatalogueXml(PackXml("Same", "1", "first") + PackXml("Same", "2", "second")));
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
    // Selecting row 1 and then running the click handler makes "Old Two" the current pack.
    frm.treWinksList->SelectRow(1);
    frm.treWinksListClick();
    ASSERT_EQ(frm.CurrentPackText("EmoticonName"), "Old Two");
    frm.SetStatusText("written by the update");

    // The update replaces the catalogue and reloads it.
    program.Dir.Write("EmoticonsList.dat",
                      CatalogueXml(PackXml("New", "7") + PackXml("Newer", "8") + PackXml("N3", "9")));
    // The tree and total come from the new file while FCurrentPack still points into the old
    // document, so that document must stay alive for as long as FCurrentPack holds it.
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

// Catalogues beyond the bounds, or with entities, fail to load as a whole: the
// message, an empty tree, the total unchanged, and a window that carries on.
// The check of a downloaded catalogue is the same reading: for every file of
// the table (good ones too) it passes exactly when the load shows no message.
TEST(Catalogue, BoundsAndEntitiesAndOneGate) {
    // One past the per-text limit and exactly at it; maxPacks holds exactly kMaxCataloguePacks
    // packs and manyPacks one more.
    const std::string longName(kMaxPackTextLength + 1, 'n');
    const std::string maxName(kMaxPackTextLength, 'n');
    std::string manyPacks, maxPacks;
    for (int i = 0; i < kMaxCataloguePacks; ++i) maxPacks += "<P EmoticonName=\"p\" EmoticonsCount=\"1\"/>";
    manyPacks = maxPacks + "<P EmoticonName=\"p\" EmoticonsCount=\"1\"/>";
    // A pack with 20 nested empty elements inside, deeper than a load accepts.
    std::string deep = "<EmoticonsList><Pack EmoticonName=\"Deep\" EmoticonsCount=\"2\">";
    for (int i = 0; i < 20; ++i) deep += "<x>";
    for (int i = 0; i < 20; ++i) deep += "</x>";
    deep += "</Pack></EmoticonsList>";
    struct Case {
        const char* what;
        std::string file;
        bool loads;
        std::vector<std::string> tree;  // when it loads
    };
    // Any entity declaration fails the load, even an unused one, while predefined and numeric
    // character references decode normally. The count padded with spaces fails on its length, even
    // though its digits alone would read as 1.
    const Case cases[] = {
        {"entity in an attribute, 1 MB", EntityInAttributeCatalogue(), false, {}},
        {"nested entities, 110 KB", NestedEntityCatalogue(), false, {}},
        {"one unused entity",
         "<!DOCTYPE EmoticonsList [<!ENTITY e \"x\">]><EmoticonsList>" + PackXml("A", "1") + "</EmoticonsList>",
         false,
         {}},
        {"references that are not entities",
         CatalogueXml(PackXml("A&amp;B &#233;&#x263A;", "1")),
         true,
         {"A&B \xC3\xA9\xE2\x98\xBA"}},
        {"name of 4 KiB", CatalogueXml(PackXml(maxName.c_str(), "1")), true, {maxName}},
        {"name beyond 4 KiB", CatalogueXml(PackXml("A", "1") + PackXml(longName.c_str(), "1")), false, {}},
        {"preview path beyond 4 KiB", CatalogueXml(PackXml("A", "1", longName.c_str())), false, {}},
        {"address beyond 4 KiB", CatalogueXml(PackXml("A", "1", "myface", longName.c_str())), false, {}},
        {"count beyond 4 KiB",
         CatalogueXml(PackXml("A", ("1" + std::string(kMaxPackTextLength, ' ')).c_str())),
         false,
         {}},
        {"other value beyond 64 KiB",
         CatalogueXml("<Pack EmoticonName=\"A\" EmoticonsCount=\"1\" Note=\"" + std::string(64 * 1024 + 1, 'z') +
                      "\"/>"),
         false,
         {}},
        {"text beyond 64 KiB", CatalogueXml(PackXml("A", "1") + std::string(64 * 1024 + 1, 't')), false, {}},
        {"deep nesting", deep, false, {}},
        {"most packs", "<L>" + maxPacks + "</L>", true, std::vector<std::string>(kMaxCataloguePacks, "p")},
        {"too many packs", "<L>" + manyPacks + "</L>", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTestProgram program;
        program.Dir.Write("EmoticonsList.dat", c.file);
        program.Start();
        // The total is reset so that a failed load can be seen to leave it at zero.
        Global->CurrentWinks = 0;
        TMessageRecorder boxes;
        TFrmMain frm;
        frm.LoadWinksList(true);
        // IsLoadableCatalogue must be true exactly when the load recorded no message, for loadable
        // and failing files alike.
        EXPECT_EQ(IsLoadableCatalogue(program.Dir.Path() + "EmoticonsList.dat"), boxes.Texts().empty());
        if (c.loads) {
            EXPECT_TRUE(boxes.Texts().empty());
            EXPECT_EQ(TreeTexts(frm), c.tree);
        } else {
            EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kFailed});
            EXPECT_TRUE(TreeTexts(frm).empty());
            EXPECT_EQ(Global->CurrentWinks, 0);
            EXPECT_EQ(frm.StatusText(), "");
            EXPECT_TRUE(frm.FCurrentPack.IsNull());
            // The Upgrade button stays enabled after a failure.
            EXPECT_TRUE(frm.btnUpgrade->isEnabled());
        }
    }
}

}  // namespace
