// The catalogue update with "UpdateKey" set, against a test server on
// 127.0.0.1 that serves an update tree signed by a test key: a good tree (both
// signature kinds) updates as usual after its manifest, and every tampered tree
// ends with "updated unsuccessfully" while no byte that the manifest does not
// vouch for reaches the program folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>

#include <QTest>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/tests/AppTestSupport.h"
#include "app/uMain.h"
#include "http/HttpClient.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"
#include "testing/Files.h"
#include "testing/LoopbackServer.h"
#include "trust/Manifest.h"
#include "trust/tests/TestSigner.h"

using namespace vex;
using namespace vex::test;

namespace {

const char* const kFailed = "updated unsuccessfully";
const char* const kSuccess30 = "Total 30 new Emoticons have been downloaded successfully from server.";

using TTree = std::map<std::string, std::string>;  // server path -> body

// Serves a tree of files (404 for anything else) and records the paths asked for.
class TTreeServer {
public:
    TTreeServer()
        : FServer([this](int fd, const TRequest& r, TLoopbackServer&) {
              const size_t sp = r.head.find(' '), sp2 = r.head.find(' ', sp + 1);
              const std::string path = r.head.substr(sp + 1, sp2 - sp - 1);
              std::lock_guard<std::mutex> lock(FMutex);
              FAsked.push_back(path);
              const auto it = FTree.find(path);
              if (it == FTree.end())
                  SendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
              else
                  SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) + "\r\n\r\n" +
                                  it->second);
              return TAfter::Close;
          }) {}
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FServer.Port()); }
    void Serve(const TTree& tree) {
        std::lock_guard<std::mutex> lock(FMutex);
        FTree = tree;
        FAsked.clear();
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FAsked;
    }

private:
    std::mutex FMutex;
    TTree FTree;
    std::vector<std::string> FAsked;
    TLoopbackServer FServer;  // last: its thread stops before the tree goes
};

std::string Sha256Of(const std::string& bytes) {
    TSha256 h;
    crypto_hash_sha256(h.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return Sha256Hex(h);
}

// The manifest of every file below /download/ except the manifest and its signature.
std::string ManifestOf(const TTree& tree) {
    std::string m;
    for (const auto& [path, bytes] : tree)
        if (path.rfind("/download/", 0) == 0 && path.find("Emoticons.sha256") == std::string::npos)
            m += Sha256Of(bytes) + "  " + path.substr(10) + "\n";
    return m;
}

// Puts the manifest of the tree and its signature by key into the tree.
void SignTree(TTree& tree, const TTestKey& key, bool prehashed = true) {
    tree["/download/Emoticons.sha256"] = ManifestOf(tree);
    tree["/download/Emoticons.sha256.minisig"] = SignMinisign(key, tree["/download/Emoticons.sha256"], prehashed);
}

// Every file below a folder with its bytes, by path relative to it.
void Snapshot(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        ::lstat((dir + name).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[prefix + name + "/"] = "";
            Snapshot(dir + name + "/", prefix + name + "/", out);
        } else {
            out[prefix + name] = ReadFile(dir + name);
        }
    }
    ::closedir(d);
}

class SignedUpdate : public ::testing::Test {
protected:
    // The good tree: count file of 150 naming three previews, the catalogue and
    // the previews, all in the download folder, signed by Key.
    TTree GoodTree(bool prehashed = true) {
        TTree t;
        const std::string pic = Server.Base() + "/download/pic/";
        t["/download/Emoticonscount.txt"] = "150\r\n" + pic + "a.gif\r\n" + pic + "b.gif\r\n" + pic + "c.gif\r\n";
        t["/download/nmpEmoticonsList.dat"] = CatalogueXml(PackXml("Server One", "130") + PackXml("Server Two", "20"));
        for (const std::string n : {"a", "b", "c"}) t["/download/pic/" + n + ".gif"] = "GIF89a " + n;
        SignTree(t, Key, prehashed);
        return t;
    }
    // A program folder with a catalogue of 120, an older count file and one
    // image, whose settings name the server and updateKey.
    void Show(const std::string& updateKey) {
        Frm.reset();
        Program = std::make_unique<TTestProgram>();
        Program->Dir.Write("EmoticonsList.dat", CatalogueXml(PackXml("Local One", "100") + PackXml("Local Two", "20")));
        Program->Dir.Write("Emoticonscount.txt", "99\n");
        ::mkdir((Program->Dir.Path() + "image").c_str(), 0755);
        Program->Dir.Write("image/old.gif", "GIF89a old");
        Program->Dir.Write("Config.ini",
                           "[Config]\r\nUpdateServer=" + Server.Base() + "\r\nUpdateKey=" + updateKey + "\r\n");
        Program->Start();
        Frm = std::make_unique<TFrmMain>();
        Frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
        ASSERT_EQ(Global->CurrentWinks, 120);
    }
    std::map<std::string, std::string> Folder() const {
        std::map<std::string, std::string> files;
        Snapshot(Program->Dir.Path(), "", files);
        return files;
    }
    void ClickUpgrade() {
        Sent.clear();
        Frm->httpWinksCount->OnAboutToSend = [this](TObject*) {
            Sent.emplace_back(Frm->httpWinksCount->URL, Frm->StatusText());
        };
        QTest::mouseClick(Frm->btnUpgrade, Qt::LeftButton);
        Frm->httpWinksCount->OnAboutToSend = nullptr;
    }
    void TearDown() override {
        Frm.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    TTreeServer Server;
    TTestKey Key = TTestKey::Make();
    std::unique_ptr<TTestProgram> Program;
    std::unique_ptr<TFrmMain> Frm;
    TMessageRecorder Boxes;
    std::vector<std::pair<std::string, std::string>> Sent;  // URL and status text of each request
};

// A good tree, signed with either kind: the manifest and its signature come
// first, under the first status text, then every step as without a key; the
// update succeeds and neither manifest file is left behind.
TEST_F(SignedUpdate, GoodTreeUpdatesAfterItsManifest) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        const TTree tree = GoodTree(prehashed);
        Server.Serve(tree);
        Show(Key.PublicBase64());
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kSuccess30);
        EXPECT_EQ(Global->CurrentWinks, 150);
        const std::vector<std::pair<std::string, std::string>> steps{
            {"/download/Emoticons.sha256", "Getting the list udpates,Please wait.."},
            {"/download/Emoticons.sha256.minisig", "Getting the list udpates,Please wait.."},
            {"/download/Emoticonscount.txt", "Getting the list udpates,Please wait.."},
            {"/download/pic/a.gif", "Downloading,Please Wait.."},
            {"/download/pic/b.gif", "Downloading,Please Wait.."},
            {"/download/pic/c.gif", "Downloading,Please Wait.."},
            {"/download/nmpEmoticonsList.dat", "Downloading packs of MSN Emoticon.."}};
        ASSERT_EQ(Sent.size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(Sent[i].first, Server.Base() + steps[i].first);
            EXPECT_EQ(Sent[i].second, steps[i].second);
        }
        const auto files = Folder();
        EXPECT_EQ(files.at("Emoticonscount.txt"), tree.at("/download/Emoticonscount.txt"));
        EXPECT_EQ(files.at("EmoticonsList.dat"), tree.at("/download/nmpEmoticonsList.dat"));
        for (const std::string n : {"a", "b", "c"})
            EXPECT_EQ(files.at("image/" + n + ".gif"), tree.at("/download/pic/" + n + ".gif"));
        EXPECT_EQ(files.count("Emoticons.sha256"), 0u);
        EXPECT_EQ(files.count("Emoticons.sha256.minisig"), 0u);
        EXPECT_TRUE(Boxes.Texts().empty());
    }
}

// Each tampered tree ends unsuccessfully. What the program folder holds
// afterwards is what it held before, plus at most the files that were checked
// against the signed manifest before the fault showed (as after any failed
// update, those stay): never a byte the manifest does not vouch for, never
// the new catalogue, never the settings.
TEST_F(SignedUpdate, TamperedTreesFailAndLandNothingUnchecked) {
    const TTestKey other = TTestKey::Make();
    const std::string manifestPath = "/download/Emoticons.sha256", sigPath = manifestPath + ".minisig";
    struct Case {
        const char* what;
        std::function<void(TTree&)> tamper;
        std::vector<std::string> verified;  // files that may land: their tree paths
        std::string last;                   // the last path asked for ("": nothing asked for)
        std::string key = "";               // UpdateKey; empty: Key
    };
    const std::string count = "/download/Emoticonscount.txt", a = "/download/pic/a.gif", b = "/download/pic/b.gif";
    const std::vector<Case> cases = {
        {"changed preview", [](TTree& t) { t["/download/pic/b.gif"] = "GIF89a evil"; }, {count, a}, b},
        {"changed catalogue",
         [](TTree& t) { t["/download/nmpEmoticonsList.dat"] = CatalogueXml(PackXml("Evil", "150")); },
         {count, a, b, "/download/pic/c.gif"},
         "/download/nmpEmoticonsList.dat"},
        {"changed count file", [&](TTree& t) { t[count] += Server.Base() + "/download/pic/evil.gif\r\n"; }, {}, count},
        {"extra line in the manifest",
         [&](TTree& t) { t[manifestPath] += Sha256Of("GIF89a evil") + "  pic/evil.gif\n"; },
         {},
         sigPath},
        {"signature by another key", [&](TTree& t) { t[sigPath] = SignMinisign(other, t[manifestPath]); }, {}, sigPath},
        {"signature by another key with the same key id",
         [&](TTree& t) { t[sigPath] = SignMinisign(TTestKey::SameIdAs(Key), t[manifestPath]); },
         {},
         sigPath},
        {"truncated signature",
         [&](TTree& t) { t[sigPath] = t[sigPath].substr(0, t[sigPath].size() / 2); },
         {},
         sigPath},
        {"no signature", [&](TTree& t) { t.erase(sigPath); }, {}, sigPath},
        {"trusted comment changed",
         [&](TTree& t) {
             const size_t at = t[sigPath].find("timestamp:");
             t[sigPath].replace(at, 10, "timestamp:9");
         },
         {},
         sigPath},
        {"manifest over its size cap",
         [&](TTree& t) {
             // Valid lines for files that do not exist, then signed again.
             std::string padded = t[manifestPath];
             for (int i = 0; padded.size() <= kMaxManifestBytes; ++i)
                 padded += Sha256Of("x") + "  pic/pad" + std::to_string(i) + ".gif\n";
             t[manifestPath] = padded;
             t[sigPath] = SignMinisign(Key, padded);
         },
         {},
         manifestPath},
        {"path with \"..\" (signed)",
         [&](TTree& t) {
             t[manifestPath] += Sha256Of("[Config]\n") + "  ../Config.ini\n";
             t[sigPath] = SignMinisign(Key, t[manifestPath]);
         },
         {},
         sigPath},
        {"preview missing from the manifest (signed)",
         [&](TTree& t) {
             t.erase("/download/pic/c.gif");
             const std::string m = ManifestOf(t);
             t["/download/pic/c.gif"] = "GIF89a c";
             t[manifestPath] = m;
             t[sigPath] = SignMinisign(Key, m);
         },
         {count, a, b},
         "/download/pic/c.gif"},
        {"preview outside the download folder (signed)",
         [&](TTree& t) {
             t["/pic/c.gif"] = "GIF89a c";
             std::string& c = t[count];
             c.replace(c.find("/download/pic/c.gif"), 19, "/pic/c.gif");
             SignTree(t, Key);
         },
         {count, a, b},
         "/pic/c.gif"},
        {"update key that is not a key", [](TTree&) {}, {}, "", "RWQ-not-a-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTree tree = GoodTree();
        c.tamper(tree);
        Server.Serve(tree);
        Show(c.key.empty() ? Key.PublicBase64() : c.key);
        const auto before = Folder();
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kFailed);
        EXPECT_EQ(Global->CurrentWinks, 120);

        auto expected = before;
        for (const std::string& path : c.verified) {
            const std::string name = path == count ? "Emoticonscount.txt" : "image/" + path.substr(path.rfind('/') + 1);
            expected[name] = tree.at(path);
        }
        EXPECT_EQ(Folder(), expected);
        // The update stopped at the fault: nothing after it was asked for.
        const std::vector<std::string> asked = Server.Asked();
        EXPECT_EQ(asked.empty() ? "" : asked.back(), c.last);
        EXPECT_TRUE(Frm->btnUpgrade->isEnabled());
        EXPECT_TRUE(Boxes.Texts().empty());
    }
}

// A tree signed the operator's way, by the minisign tool with a key pair made
// by "minisign -G -W", in its default pre-hashed kind and its legacy kind (-l).
TEST_F(SignedUpdate, TreeSignedByMinisignUpdates) {
    TTempDir keys;
    const std::string log = keys.Path() + "log";
    const auto run = [&](const std::string& command) {
        return std::system((command + " >'" + log + "' 2>&1 </dev/null").c_str());
    };
    ASSERT_EQ(run("minisign -G -W -p " + keys.Path() + "k.pub -s " + keys.Path() + "k.key"), 0) << keys.Read("log");
    TStringList pub;
    pub.LoadFromFile(keys.Path() + "k.pub");
    ASSERT_EQ(pub.Count(), 2);
    for (const char* kind : {"", " -l"}) {
        SCOPED_TRACE(*kind ? "legacy" : "pre-hashed");
        TTree tree = GoodTree();
        keys.Write("Emoticons.sha256", tree["/download/Emoticons.sha256"]);
        ASSERT_EQ(run("minisign -S" + std::string(kind) + " -s " + keys.Path() + "k.key -m " + keys.Path() +
                      "Emoticons.sha256"),
                  0)
            << keys.Read("log");
        tree["/download/Emoticons.sha256.minisig"] = keys.Read("Emoticons.sha256.minisig");
        Server.Serve(tree);
        Show(pub[1]);
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kSuccess30);
        EXPECT_EQ(Server.Asked().front(), "/download/Emoticons.sha256");
    }
}

// Without a key the same server is used as before: no manifest is asked for,
// so a tree with a broken signature still updates.
TEST_F(SignedUpdate, WithoutAKeyNothingIsChecked) {
    TTree tree = GoodTree();
    tree["/download/Emoticons.sha256.minisig"] = "broken";
    Server.Serve(tree);
    Show("");
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kSuccess30);
    for (const std::string& p : Server.Asked()) EXPECT_EQ(p.find("Emoticons.sha256"), std::string::npos) << p;
}

// "UpdateKey" is read with the other settings (blanks around it dropped) and
// kept as it is when the settings are written.
TEST(UpdateKeySetting, ReadTrimmedAndKeptOnWrite) {
    struct Case {
        const char* config;  // nullptr: no file
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"[Config]\nUpdateServer=http://127.0.0.1:8642/\n", ""},
        {"[Config]\nUpdateKey= RWQvOFTodOGtjkMHmBt1oFqOR2Sy/6efecbukjq9EskUB1m2PbHV/ijS \n",
         "RWQvOFTodOGtjkMHmBt1oFqOR2Sy/6efecbukjq9EskUB1m2PbHV/ijS"},
        {"[config]\nupdatekey=RWQabc\n", "RWQabc"},
        {"[Config]\nUpdateKey=\n", ""},
    };
    for (const Case& c : cases) {
        TTestProgram program;
        if (c.config) program.Dir.Write("Config.ini", c.config);
        TGlobal& g = program.Start();
        EXPECT_EQ(g.UpdateKey, c.expected) << (c.config ? c.config : "(no file)");
        g.CurrentWinks = 7;
        g.WriteSettings();
        EXPECT_EQ(TGlobal(program.Dir.Path()).UpdateKey, c.expected);
    }
}

}  // namespace
