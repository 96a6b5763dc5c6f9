/*
 * Exercises TXMLDocument, which loads either from a file (SetFileName then SetActive(true)) or
 * from a string (LoadFromXML), and exposes the tree as TXMLNode and TXMLNodeList handles. The
 * tests cover attribute lookup, conversion of declared encodings to UTF-8, and refusal of bad
 * input. Refused inputs include malformed documents, encoding errors, entity declarations,
 * references that reach the network, and documents beyond TXMLLimits. A refusal must raise
 * EXMLDocError and leave the document inactive. The fixture writes each test document into its own
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/XmlDocument.h"
#include "testing/Child.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"

using namespace vex;
using namespace vex::test;

namespace {

class XmlDocumentTest : public ::testing::Test {
protected:
    // Writes the bytes under the given name in the temporary folder and returns the resulting
    // path.
    std::string File(const std::string& name, const std::string& bytes) { return FTemp.Write(name, bytes); }
    TTempDir FTemp{"xml"};
    // Members are initialised in declaration order, so FTemp already exists when its folder is
    // read here.
    std::string FDir = FTemp.Folder();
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
    // Setting the file name does not load anything: the document stays inactive with a null root
    // until SetActive(true).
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
    // The predefined entity &amp; and the character reference &#65; are resolved in the returned
    // text.
    EXPECT_EQ(packs[0].AttributeText("Ent"), "a&bA");
    // Attribute returns an empty optional for a name that differs only in case, whereas
    // AttributeText raises for a missing name.
    EXPECT_FALSE(packs[0].Attribute("NAME").has_value());
    EXPECT_THROW(packs[0].AttributeText("Missing"), EXMLDocError);
    EXPECT_EQ(packs[1].AttributeText("Name"), "Two");
    EXPECT_EQ(packs[1].ChildNodes().Count(), 1);
    // Indexing past the end of a node list raises EListError.
    EXPECT_THROW(packs[2], EListError);
    // A default-constructed node is null, and reading from it raises rather than crashing.
    EXPECT_THROW(TXMLNode().AttributeText("Name"), EXMLDocError);
}

TEST_F(XmlDocumentTest, LegacyEncodingsComeOutAsUtf8) {
    struct Case {
        const char* encoding;
        std::string name;
        std::string utf8;
    };
    // Each case stores an attribute in bytes of the declared encoding. The expected text is the
    // same characters in UTF-8.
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
        // The attribute comes back converted to UTF-8 whatever encoding the declaration names.
        EXPECT_EQ(doc.DocumentElement().ChildNodes()[0].AttributeText("EmoticonName"), c.utf8) << c.encoding;
    }
}

TEST_F(XmlDocumentTest, BadInputFailsCleanly) {
    std::string junk(10 * 1024 * 1024, '\0');
    // Ten mebibytes of bytes computed from each index, so the input is the same on every run.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string deep;
    // 100000 nested start tags, none of them closed.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    struct Case {
        const char* what;
        std::string bytes;
    };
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
        // Every case must end in EXMLDocError, not another exception or a partial tree, and the
        // document must stay inactive.
        EXPECT_THROW(doc.SetActive(true), EXMLDocError) << c.what;
        EXPECT_FALSE(doc.Active()) << c.what;
    }
    TXMLDocument doc;
    // A path that does not exist and a path naming a directory also fail with EXMLDocError.
    doc.SetFileName(FDir + "/missing.xml");
    EXPECT_THROW(doc.SetActive(true), EXMLDocError);
    doc.SetFileName(FDir);  // a directory
    EXPECT_THROW(doc.SetActive(true), EXMLDocError);
}

// Bytes that are not valid in the declared encoding refuse the document (rather
// than loading the packs before them as if the file ended there), and libxml2
// prints nothing: its report becomes the refusal.
TEST_F(XmlDocumentTest, EncodingErrorsRefuseQuietly) {
    struct Case {
        const char* encoding;
        std::string bytes;
    };
    const Case cases[] = {
        {"GB2312", "\xFF\xFF\xC4"},
        {"Shift_JIS", "\x81\x20"},
        {"windows-1252", "ok \x81"},  // 0x81 has no character in windows-1252
        {"UTF-16", "x"},              // a declaration that does not match the bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The bad bytes sit in the middle pack, between valid packs. A parser that stopped at the
        // error and kept what it had would still deliver "first".
        const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                                "\"?>\n<r><p n=\"first\"/><p n=\"" + c.bytes + "\"/><p n=\"last\"/></r>";
        for (bool fromFile : {false, true}) {
            TXMLDocument doc;
            // Standard error is captured so that anything libxml2 printed would make the
            // comparison below fail.
            testing::internal::CaptureStderr();
            try {
                if (fromFile) {
                    doc.SetFileName(File("enc.xml", xml));
                    doc.SetActive(true);
                } else {
                    doc.LoadFromXML(xml);
                }
                // Reaching this line means the document loaded despite the bad bytes.
                ADD_FAILURE() << "loaded with " << doc.DocumentElement().ChildNodes().Count() << " children";
            } catch (const EXMLDocError& e) {
                EXPECT_NE(std::string(e.what()).find("Cannot load the XML document"), std::string::npos) << e.what();
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_FALSE(doc.Active());
        }
    }
    // The thread's own handlers are back afterwards, and were not called.
    static int calls = 0;
    int marker = 0;
    // A handler with a known context is installed on this thread before a failing load. Afterwards
    // the same context must still be in place, and the handler must never have been called.
    xmlSetStructuredErrorFunc(&marker, [](void*, xmlErrorPtr) { ++calls; });
    {
        TXMLDocument doc;
        EXPECT_THROW(doc.LoadFromXML(std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?><r n=\"\xFF\xFF\"/>")),
                     EXMLDocError);
    }
    EXPECT_EQ(xmlStructuredErrorContext, &marker);
    EXPECT_EQ(calls, 0);
    // Clears the handler so that later tests run with libxml2's default reporting.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// Everything of a loaded tree that an expanded entity could reach: the names of
// all elements, and the values of the "n" attributes, joined.
std::string Visible(const TXMLNode& node) {
    // A missing "n" attribute appears as an empty string. Children are visited in order, depth
    // first.
    std::string r = "<" + node.NodeName() + " " + node.Attribute("n").value_or("") + ">";
    const TXMLNodeList children = node.ChildNodes();
    for (int i = 0; i < children.Count(); ++i) r += Visible(children[i]);
    return r;
}

// Documents whose entities, if they were expanded, would add the element
// <leak/> or the text LEAK: each is refused, and nothing of the entity shows.
TEST_F(XmlDocumentTest, EntitiesAreNeverExpanded) {
    // The external files hold the element and text that a successful expansion would bring in. The
    // DTD declares both a text entity and an element entity.
    const std::string secret = File("secret.txt", "<leak n=\"LEAK\"/>LEAK");
    const std::string secretValue = File("value.txt", "LEAK");
    const std::string dtd = File("ext.dtd", "<!ENTITY e \"<leak n='LEAK'/>\"><!ENTITY v \"LEAK\">");
    struct Case {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"internal entity in an attribute", "<!DOCTYPE r [<!ENTITY v \"LEAK\">]><r><p n=\"&v;\"/></r>"},
        {"internal entity in text", "<!DOCTYPE r [<!ENTITY e \"<leak n='LEAK'/>\">]><r><p n=\"x\">&e;</p></r>"},
        {"nested entities",
         "<!DOCTYPE r [<!ENTITY a \"LEAK\"><!ENTITY b \"&a;&a;\"><!ENTITY c \"&b;&b;\">]>"
         "<r><p n=\"&c;\"/></r>"},
        {"declared but unused", "<!DOCTYPE r [<!ENTITY v \"LEAK\">]><r><p n=\"x\"/></r>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY v 'LEAK'>\"> %p;]><r><p n=\"&v;\"/></r>"},
        {"external entity in text",
         "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r><p n=\"x\">&s;</p></r>"},
        {"external entity in an attribute",
         "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secretValue + "\">]><r><p n=\"&s;\"/></r>"},
        {"entities of an external subset in text",
         "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r><p n=\"x\">&e;</p></r>"},
        {"entities of an external subset in an attribute",
         "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r><p n=\"&v;\"/></r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXMLDocument doc;
        doc.SetFileName(File("e.xml", "<?xml version=\"1.0\"?>" + c.xml));
        try {
            doc.SetActive(true);
            ADD_FAILURE() << "loaded: " << Visible(doc.DocumentElement());
        } catch (const EXMLDocError& e) {
            // "entit" matches both "entity" and "entities" in the refusal message, and the message
            // must not carry the entity's replacement text.
            EXPECT_NE(std::string(e.what()).find("entit"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("LEAK"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(doc.Active());
    }
    // The same tree without entities loads and shows what the test looks at.
    TXMLDocument doc;
    // Only predefined entities and character references are used here, and those are allowed. The
    // expected string shows that Visible does reveal element names and "n" values, so an empty
    // result above means nothing was expanded.
    doc.LoadFromXML("<!DOCTYPE r><r><p n=\"a&amp;&lt;&#233;&#x41;\"><leak n=\"LEAK\"/></p></r>");
    EXPECT_EQ(Visible(doc.DocumentElement()),
              "<r ><p a&<\xC3\xA9"
              "A><leak LEAK>");
}

// Whatever a document names on the network, loading it never connects: a
// listener on the loopback address records every connection and closes it at
// once (so a client that did connect fails quickly instead of hanging), and the
// load itself runs in a child process that is ended at a deadline.
TEST_F(XmlDocumentTest, NoNetworkAccess) {
    uint16_t port = 0;
    // ListenLoopback fills in the port it is listening on, and every document below points at that
    // port.
    const int fd = ListenLoopback(16, port);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // These reach the network through an external DTD, an external general entity, an external
    // parameter entity and an XInclude.
    const std::string documents[] = {
        "<!DOCTYPE r SYSTEM \"" + base + "/r.dtd\"><r><p n=\"1\"/></r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + base + "/e.txt\">]><r><p n=\"1\">&e;</p></r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + base + "/p.dtd\"> %p;]><r/>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + base + "/x.xml\"/></r>",
    };
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(documents); ++i)
        files.push_back(File("net" + std::to_string(i) + ".xml", "<?xml version=\"1.0\"?>" + documents[i]));

    // Each load error is swallowed because only connection attempts matter. A clean run exits with
    // 0.
    TChild child = TChild::Fork([&] {
        for (const std::string& f : files) {
            TXMLDocument doc;
            doc.SetFileName(f);
            try {
                doc.SetActive(true);
            } catch (const EXMLDocError&) {}
        }
        return 0;
    });
    ASSERT_TRUE(child.Started());
    int connections = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits up to 20 ms. A connection that arrives is counted and closed at once.
        if (::poll(&p, 1, 20) > 0) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c >= 0) {
                ++connections;
                ::close(c);
            }
        }
        // The child's state is checked after every poll, so the loop ends soon after the child
        // exits.
        ended = !child.Running();
    }
    if (!ended) child.Kill();
    // Connections made just before the child ended are still in the backlog.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) break;
        ++connections;
        ::close(c);
    }
    ::close(fd);
    EXPECT_TRUE(ended) << "loading did not end within the deadline";
    // A non-zero exit code means the child crashed or was killed, which would hide whether it
    // would have connected.
    EXPECT_EQ(child.ExitCode(), 0) << child.Status();
    EXPECT_EQ(connections, 0) << "the parser connected to the network";
}

// Documents beyond one bound each: every one is refused with a message that
// names the bound, while the same document just within it loads.
TEST_F(XmlDocumentTest, DocumentsBeyondTheirBoundsAreRefused) {
    TXMLLimits limits;
    limits.MaxDepth = 4;
    limits.MaxNodes = 20;
    limits.MaxAttributes = 3;
    limits.MaxValueLength = 100;
    limits.MaxMarkupLength = 1000;
    auto nest = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<a>";
        for (int i = 0; i < depth; ++i) s += "</a>";
        return s;
    };
    auto packs = [](int n) {
        std::string s = "<r>";
        for (int i = 0; i < n; ++i) s += "<p/>";
        return s + "</r>";
    };
    auto attrs = [](int n, int length) {
        std::string s = "<r><p";
        for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"" + std::string(length, 'x') + "\"";
        return s + "/></r>";
    };
    struct Case {
        const char* what;
        std::string within, beyond;
        const char* message;
    };
    // Each pair sits exactly at a bound and one step past it. packs(19) is the root plus 19 packs,
    // 20 nodes, while packs(20) makes 21. Ten "x<p/>" pairs are 20 nodes plus the root. The two
    // xmlns declarations plus c make 3 attributes, and one more makes 4. "&amp;&#233;" after 99
    // characters gives at least 101 characters. Text of 50+1+49 is 100, while 50+51 split by a
    // comment is 101, so the pieces count together. Ninety '>' characters inside a quoted value
    // must not end the start tag.
    const Case cases[] = {
        {"depth", nest(4), nest(5), "nested deeper"},
        {"nodes", packs(19), packs(20), "nodes"},
        {"text runs count as nodes", "<r>" + std::string(9, 'x') + "<p/>" + std::string(9, 'x') + "</r>",
         "<r>" +
             [] {
                 std::string s;
                 for (int i = 0; i < 10; ++i) s += "x<p/>";
                 return s;
             }() +
             "</r>",
         "nodes"},
        {"attributes", attrs(3, 1), attrs(4, 1), "attributes"},
        {"namespace declarations count as attributes", "<r><p xmlns:a=\"u\" xmlns:b=\"u\" c=\"\"/></r>",
         "<r><p xmlns:a=\"u\" xmlns:b=\"u\" xmlns=\"u\" c=\"\"/></r>", "attributes"},
        {"attribute value", attrs(1, 100), attrs(1, 101), "attribute value longer"},
        {"attribute value with references", "<r><p a=\"" + std::string(50, 'x') + "&amp;&#233;\"/></r>",
         "<r><p a=\"" + std::string(99, 'x') + "&amp;&#233;\"/></r>", "attribute value longer"},
        {"text", "<r>" + std::string(100, 'x') + "</r>", "<r>" + std::string(101, 'x') + "</r>", "text longer"},
        {"text in pieces", "<r>" + std::string(50, 'x') + "&amp;" + std::string(49, 'x') + "</r>",
         "<r>" + std::string(50, 'x') + "<!-- -->" + std::string(51, 'x') + "</r>", "text longer"},
        {"CDATA", "<r><![CDATA[" + std::string(100, 'x') + "]]></r>",
         "<r><![CDATA[" + std::string(101, 'x') + "]]></r>", "text longer"},
        {"start tag", "<r><p " + std::string(900, ' ') + "/></r>", "<r><p " + std::string(40000, ' ') + "/></r>",
         "longer than 1000"},
        {"start tag with '>' in values", attrs(1, 90),
         "<r><p a=\"" + std::string(90, '>') + "\"" + std::string(40000, ' ') + "/></r>", "longer than 1000"},
        {"comment", "<r><!--" + std::string(900, 'c') + "--></r>", "<r><!--" + std::string(40000, 'c') + "--></r>",
         "longer than 1000"},
        {"document type", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>",
         "<!DOCTYPE r [" +
             [] {
                 std::string s;
                 for (int i = 0; i < 2000; ++i) s += "<!ELEMENT e" + std::to_string(i) + " ANY>";
                 return s;
             }() +
             "]><r/>",
         "longer than 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXMLDocument doc;
        doc.SetLimits(limits);
        // The document within the bound loads from a string and activates the document.
        EXPECT_NO_THROW(doc.LoadFromXML(c.within));
        EXPECT_TRUE(doc.Active());
        doc.SetFileName(File("b.xml", c.beyond));
        // Deactivating first makes SetActive(true) load the new file instead of keeping the active
        // tree.
        doc.SetActive(false);
        try {
            doc.SetActive(true);
            ADD_FAILURE() << "loaded";
        } catch (const EXMLDocError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(doc.Active());
    }
    TXMLDocument doc;
    limits.MaxFileSize = 10;
    doc.SetLimits(limits);
    // The document is 13 bytes, over the 10-byte bound, and it is refused both from a file and
    // from a string.
    doc.SetFileName(File("big.xml", "<r>      </r>"));
    EXPECT_THROW(doc.SetActive(true), EXMLDocError);
    EXPECT_THROW(doc.LoadFromXML("<r>      </r>"), EXMLDocError);
}

// The default bounds hold against a start tag of many thousands of attributes
// (quadratic work inside the parser) and a file of many tiny elements.
TEST_F(XmlDocumentTest, DefaultBoundsRefuseHostileShapes) {
    std::string manyAttributes = "<r><p";
    // 100000 attributes in a single start tag.
    for (int i = 0; i < 100000; ++i) manyAttributes += " a" + std::to_string(i) + "=\"\"";
    manyAttributes += "/></r>";
    std::string manyElements = "<r>";
    // A million empty elements under one root.
    for (int i = 0; i < 1000000; ++i) manyElements += "<p/>";
    manyElements += "</r>";
    for (const std::string* xml : {&manyAttributes, &manyElements}) {
        TXMLDocument doc;
        doc.SetFileName(File("h.xml", *xml));
        EXPECT_THROW(doc.SetActive(true), EXMLDocError);
    }
}

TEST_F(XmlDocumentTest, NodesKeepTheirDocumentAlive) {
    TXMLNode kept;
    {
        TXMLDocument doc;
        doc.LoadFromXML("<r><p n=\"first\"/></r>");
        kept = doc.DocumentElement().ChildNodes()[0];
        // The node taken earlier still holds its own reference to the released tree.
        doc.SetActive(false);  // releases the document's own reference
        EXPECT_FALSE(doc.Active());
        // Reloading gives the component a new tree, which does not affect the node kept from the
        // first one.
        doc.LoadFromXML("<r><p n=\"second\"/></r>");
        EXPECT_EQ(doc.DocumentElement().ChildNodes()[0].AttributeText("n"), "second");
    }
    // The document component is gone; the element still reads (ASan checks this).
    EXPECT_EQ(kept.AttributeText("n"), "first");
    TXMLNode copy = kept;
    // Copies share the element. Clearing one handle leaves the other still readable.
    kept = TXMLNode();
    EXPECT_EQ(copy.AttributeText("n"), "first");
}

}  // namespace
