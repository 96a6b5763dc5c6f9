// The catalogue reading on its own: what the visitor is handed, how far the
// count got, and that the check of a downloaded catalogue passes exactly the
// files that read to their end.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "catalogue/tests/CatalogueFixtures.h"
#include "catalogue/Catalogue.h"

using namespace vex;
using namespace vex::test;

// Each case gives the file, whether the read raises, whether it counts as loaded, the names handed
// to the visitor in order, and the final Counted and Total. For "third count is 1x", P3 is still
// visited but its count fails, so Counted stays 2 and Total is 1 + 2 = 3 from the packs before it.
TEST(CatalogueRead, VisitsPacksInOrderAndCountsUpToTheFirstFailure) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no file
        bool raises;
        bool loaded;
        std::vector<std::string> visited;
        int counted, total;
    };
    // One character past kMaxPackTextLength, so the file is refused before any pack reaches the
    // visitor: Loaded stays false and nothing is visited.
    const std::string longName(kMaxPackTextLength + 1, 'n');
    const std::string two = CatalogueXml(PackXml("A", "1") + PackXml("B", "2"));
    const std::string thirdBad =
        CatalogueXml(PackXml("P1", "1") + PackXml("P2", "2") + PackXml("P3", "1x") + PackXml("P4", "4"));
    const std::string noName = CatalogueXml(PackXml("P1", "3") + PackXml(nullptr, "4") + PackXml("P3", "5"));
    // Adding One's 1 to INT_MAX would overflow, so Total stays INT_MAX and Counted stays 1,
    // although One is still visited.
    const std::string overflow = CatalogueXml(PackXml("Big", "2147483647") + PackXml("One", "1"));
    const std::string tooLong = CatalogueXml(PackXml("A", "1") + PackXml(longName.c_str(), "1"));
    const Case cases[] = {
        {"two packs", two.c_str(), false, true, {"A", "B"}, 2, 3},
        {"empty root", "<EmoticonsList/>", false, true, {}, 0, 0},
        {"third count is 1x", thirdBad.c_str(), true, true, {"P1", "P2", "P3"}, 2, 3},
        {"pack without name", noName.c_str(), true, true, {"P1"}, 1, 3},
        {"total out of range", overflow.c_str(), true, true, {"Big", "One"}, 1, INT_MAX},
        {"name beyond the bound: nothing handed over", tooLong.c_str(), true, false, {}, 0, 0},
        {"not well-formed", "<EmoticonsList><Pack></EmoticonsList>", true, false, {}, 0, 0},
        {"missing file", nullptr, true, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string path = dir.Path() + "EmoticonsList.dat";
        if (c.file) dir.Write("EmoticonsList.dat", c.file);
        TXMLDocument doc;
        TCatalogueRead read;
        // Seeded with 99 so the cases that end with Total 0 show that a read resets it rather than
        // adding to it.
        read.Total = 99;  // a read starts from nothing
        std::vector<std::string> visited;
        bool raised = false;
        try {
            ReadCatalogue(doc, path, read,
                          [&visited](const TXMLNode&, const std::string& name) { visited.push_back(name); });
        } catch (const std::exception&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(read.Loaded, c.loaded);
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(read.Counted, c.counted);
        EXPECT_EQ(read.Total, c.total);
        // The check of a downloaded catalogue must agree with ReadCatalogue: it passes exactly the
        // cases that read to the end without raising.
        EXPECT_EQ(IsLoadableCatalogue(path), !c.raises);
    }
}
