// The demo update server's packs: every pack of its catalogue has an archive in
// demo/server/packs/ at the address the catalogue names, and each archive goes
// through the installer's own unpacking and theme checks into a temporary home,
// with as many smileys as the catalogue announces, and KDE's emoticon framework
// shows that many. The archives are handed to the install step directly, so no
// server is needed.
#include <gtest/gtest.h>

#include <set>

#include "messenger/PackInstaller.h"
#include "messenger/tests/ClientProbes.h"
#include "messenger/tests/PackFixtures.h"
#include "platform/Conversion.h"
#include "platform/XmlDocument.h"

namespace vex {
namespace {

using namespace vex::test;

const std::string kServer = std::string(VEXAMO_SOURCE_DIR) + "/demo/server/";
// The demo server's default address, as committed in its catalogue.
const std::string kPacksUrl = "http://127.0.0.1:8642/packs/";

struct TDemoPack {
    std::string Name, File;
    int Count = 0;
};

std::vector<TDemoPack> DemoCatalogue() {
    TXMLDocument doc;
    doc.SetFileName(kServer + "download/nmpEmoticonsList.dat");
    doc.SetActive(true);
    std::vector<TDemoPack> packs;
    const TXMLNodeList nodes = doc.DocumentElement().ChildNodes();
    for (int i = 0; i < nodes.Count(); ++i) {
        const TXMLNode node = nodes[i];
        const std::string url = node.AttributeText("DownloadUrl");
        EXPECT_EQ(url.rfind(kPacksUrl, 0), 0u) << url;
        packs.push_back({node.AttributeText("EmoticonName"), url.substr(std::min(url.size(), kPacksUrl.size())),
                         StrToInt(node.AttributeText("EmoticonsCount"))});
    }
    return packs;
}

TEST(DemoPacks, EveryCataloguePackInstalls) {
    const auto packs = DemoCatalogue();
    ASSERT_GE(packs.size(), 14u);
    std::set<std::string> files;
    for (const auto& pack : packs) {
        SCOPED_TRACE(pack.Name);
        ASSERT_TRUE(pack.File.ends_with(".tar.gz")) << pack.File;
        files.insert(pack.File);
        TTempDir home;
        const auto roots = ThemeRoots(home.Folder());
        const TThemeInfo info = InstallPackFile(kServer + "packs/" + pack.File, roots);
        EXPECT_EQ(info.Name, pack.Name);
        EXPECT_EQ(info.DefaultCount, pack.Count);
        EXPECT_EQ(info.Smileys.size(), size_t(pack.Count));
        // The folder is the file's name without ".tar.gz", in both messengers' roots.
        const std::string folder = pack.File.substr(0, pack.File.size() - 7);
        for (const auto& root : roots) {
            EXPECT_EQ(CheckThemeFolder(root + "/" + folder).DefaultCount, pack.Count) << root;
            EXPECT_EQ(ListTree(root).size(), size_t(pack.Count) + 2) << root;  // folder, theme and one image each
        }
        const std::string kde = AskKEmoticons(home.Folder(), folder);
        EXPECT_EQ(kde.substr(0, kde.find('\n')), "theme\t" + folder + "\t" + std::to_string(pack.Count));
        EXPECT_EQ(kde.find("\t-\n"), std::string::npos) << kde;  // every shortcut shows its smiley
    }
    // No archive in the packs folder that the catalogue does not offer.
    std::set<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(kServer + "packs")) onDisk.insert(e.path().filename().string());
    EXPECT_EQ(onDisk, files);
}

}  // namespace
}  // namespace vex
