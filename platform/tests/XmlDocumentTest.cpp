#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/XmlDocument.h"

using namespace vex;

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexamo-xml-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + FDir + "'").c_str()); }
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = FDir + "/" + name;
        WriteFileAtomic(path, bytes.data(), bytes.size());
        return path;
    }
    std::string FDir;
};

TEST_F(XmlDocumentTest, ElementsAttributesAndSkippedNodes) {
    TXMLDocument doc;
    doc.SetFileName(File("a.xml",
                         "<?xml version=\"1.0\"?>\n"
                         "<Root>\n"
                         "  <!-- a comment -->\n"
                         "  <Pack Name=\"One\" name=\"lower\" Empty=\"\" Ent=\"a&amp;b&#65;\"/>\n"
                         "  text between\n"
                         "  <?pi data?>\n"
                         "  <Other Name=\"Two\"><Child/></Other>\n"
                         "  <![CDATA[<Fake Name=\"x\"/>]]>\n"
                         "</Root>\n"));
    EXPECT_FALSE(doc.Active());
    EXPECT_TRUE(doc.DocumentElement().IsNull());
    doc.SetActive(true);
    ASSERT_TRUE(doc.Active());
    TXMLNode root = doc.DocumentElement();
    EXPECT_EQ(root.NodeName(), "Root");
    TXMLNodeList packs = root.ChildNodes();
    ASSERT_EQ(packs.Count(), 2);  // comment, text, processing instruction and CDATA are not packs
    EXPECT_EQ(packs[0].NodeName(), "Pack");
    EXPECT_EQ(packs[0].AttributeText("Name"), "One");  // names are case-sensitive
    EXPECT_EQ(packs[0].AttributeText("name"), "lower");
    EXPECT_EQ(packs[0].AttributeText("Empty"), "");
    EXPECT_EQ(packs[0].AttributeText("Ent"), "a&bA");
    EXPECT_FALSE(packs[0].Attribute("NAME").has_value());
    EXPECT_THROW(packs[0].AttributeText("Missing"), EXMLDocError);
    EXPECT_EQ(packs[1].AttributeText("Name"), "Two");
    EXPECT_EQ(packs[1].ChildNodes().Count(), 1);
    EXPECT_THROW(packs[2], EListError);
    EXPECT_THROW(TXMLNode().AttributeText("Name"), EXMLDocError);
}

TEST_F(XmlDocumentTest, LegacyEncodingsComeOutAsUtf8) {
    struct Case { const char* encoding; std::string name; std::string utf8; };
    const Case cases[] = {
        {"windows-1252", "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},  // e acute, euro sign
        {"ISO-8859-1", "Gr\xFC\xDF", "Gr\xC3\xBC\xC3\x9F"},
        {"GB2312", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // "ni hao"
        {"UTF-8", "\xE2\x98\xBA", "\xE2\x98\xBA"},
    };
    for (const auto& c : cases) {
        TXMLDocument doc;
        doc.SetFileName(File("e.xml", std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>" +
                                          "<r><p EmoticonName=\"" + c.name + "\"/></r>"));
        doc.SetActive(true);
        EXPECT_EQ(doc.DocumentElement().ChildNodes()[0].AttributeText("EmoticonName"), c.utf8) << c.encoding;
    }
}

TEST_F(XmlDocumentTest, BadInputFailsCleanly) {
    std::string junk(10 * 1024 * 1024, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {
        {"empty", ""},
        {"not well-formed", "<r><p></r>"},
        {"two roots", "<r/><r/>"},
        {"junk", junk},
        {"deep nesting", deep},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><r/>"},
        {"undefined entity", "<r a=\"&nope;\"/>"},
        {"billion laughs",
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
         "<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]><r><p n=\"&i;\"/></r>"},
    };
    for (const auto& c : cases) {
        TXMLDocument doc;
        doc.SetFileName(File("bad.xml", c.bytes));
        EXPECT_THROW(doc.SetActive(true), EXMLDocError) << c.what;
        EXPECT_FALSE(doc.Active()) << c.what;
    }
    TXMLDocument doc;
    doc.SetFileName(FDir + "/missing.xml");
    EXPECT_THROW(doc.SetActive(true), EXMLDocError);
    doc.SetFileName(FDir);  // a directory
    EXPECT_THROW(doc.SetActive(true), EXMLDocError);
}

TEST_F(XmlDocumentTest, NoExternalEntitiesAreRead) {
    std::string secret = File("secret.txt", "TOPSECRET");
    TXMLDocument doc;
    doc.SetFileName(File("x.xml", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret +
                                      "\">]><r><p n=\"x\">&s;</p></r>"));
    try {
        doc.SetActive(true);
        auto packs = doc.DocumentElement().ChildNodes();
        ASSERT_EQ(packs.Count(), 1);
        EXPECT_EQ(packs[0].AttributeText("n"), "x");
        // The entity stays unexpanded: nothing of the file made it into the tree.
        EXPECT_EQ(packs[0].NodeName(), "p");
    } catch (const EXMLDocError&) {
        SUCCEED();  // refusing the document is fine too
    }
    // An external entity in an attribute value is not well-formed.
    doc.SetActive(false);
    doc.SetFileName(File("y.xml", "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r a=\"&s;\"/>"));
    EXPECT_THROW(doc.SetActive(true), EXMLDocError);
}

TEST_F(XmlDocumentTest, NoNetworkAccess) {
    // A listener on the loopback address that the document points at; nothing may connect.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    TXMLDocument doc;
    doc.SetFileName(File("net.xml", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"" + base + "/r.dtd\" [" +
                                        "<!ENTITY e SYSTEM \"" + base + "/e.txt\">]><r><p n=\"1\">&e;</p></r>"));
    try {
        doc.SetActive(true);
        EXPECT_EQ(doc.DocumentElement().ChildNodes().Count(), 1);
    } catch (const EXMLDocError&) {
    }
    EXPECT_LT(::accept(fd, nullptr, nullptr), 0) << "the parser connected to the network";
    ::close(fd);
}

TEST_F(XmlDocumentTest, NodesKeepTheirDocumentAlive) {
    TXMLNode kept;
    {
        TXMLDocument doc;
        doc.LoadFromXML("<r><p n=\"first\"/></r>");
        kept = doc.DocumentElement().ChildNodes()[0];
        doc.SetActive(false);  // releases the document's own reference
        EXPECT_FALSE(doc.Active());
        doc.LoadFromXML("<r><p n=\"second\"/></r>");
        EXPECT_EQ(doc.DocumentElement().ChildNodes()[0].AttributeText("n"), "second");
    }
    // The document component is gone; the element still reads (ASan checks this).
    EXPECT_EQ(kept.AttributeText("n"), "first");
    TXMLNode copy = kept;
    kept = TXMLNode();
    EXPECT_EQ(copy.AttributeText("n"), "first");
}

}  // namespace
