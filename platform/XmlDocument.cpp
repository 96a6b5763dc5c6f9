#include "platform/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Stream.h"

namespace vex {

namespace detail {
// Owns one parsed libxml2 document; freed when the last node or document lets go.
struct TXmlDocHolder {
    explicit TXmlDocHolder(xmlDocPtr d) : doc(d) {}
    ~TXmlDocHolder() { xmlFreeDoc(doc); }
    TXmlDocHolder(const TXmlDocHolder&) = delete;
    TXmlDocHolder& operator=(const TXmlDocHolder&) = delete;
    xmlDocPtr doc;
};
}  // namespace detail

namespace {

// Refuses every external entity or DTD that libxml2 might otherwise fetch.
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(NoExternalEntities);
    });
}

std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
    std::string r;
    if (ns && ns->prefix) {
        r = reinterpret_cast<const char*>(ns->prefix);
        r += ':';
    }
    if (name) r += reinterpret_cast<const char*>(name);
    return r;
}

xmlAttrPtr FindAttribute(xmlNodePtr node, const std::string& name) {
    if (!node) return nullptr;
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (a->ns && a->ns->prefix) {
            if (QualifiedName(a->name, a->ns) == name) return a;
        } else if (std::strcmp(reinterpret_cast<const char*>(a->name), name.c_str()) == 0) {
            return a;
        }
    }
    return nullptr;
}

}  // namespace

std::string TXMLNode::NodeName() const { return FNode ? QualifiedName(FNode->name, FNode->ns) : std::string(); }

bool TXMLNode::HasAttribute(const std::string& name) const { return FindAttribute(FNode, name) != nullptr; }

std::optional<std::string> TXMLNode::Attribute(const std::string& name) const {
    xmlAttrPtr a = FindAttribute(FNode, name);
    if (!a) return std::nullopt;
    // The common case, one text child, is read in place.
    xmlNodePtr c = a->children;
    if (!c) return std::string();
    if (!c->next && c->type == XML_TEXT_NODE && c->content) return std::string(reinterpret_cast<const char*>(c->content));
    xmlChar* v = xmlNodeListGetString(FNode->doc, c, 1);
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return r;
}

std::string TXMLNode::AttributeText(const std::string& name) const {
    if (!FNode) throw EXMLDocError("No element to read the attribute \"" + name + "\" from");
    auto v = Attribute(name);
    if (!v) throw EXMLDocError("The element \"" + NodeName() + "\" has no attribute \"" + name + "\"");
    return *v;
}

TXMLNodeList TXMLNode::ChildNodes() const {
    TXMLNodeList list;
    if (!FNode) return list;
    list.FDoc = FDoc;
    for (xmlNodePtr c = FNode->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) list.FNodes.push_back(c);
    return list;
}

TXMLNode TXMLNodeList::Nodes(int index) const {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return TXMLNode(FDoc, FNodes[static_cast<size_t>(index)]);
}

TXMLDocument::TXMLDocument(TComponent* owner) : TComponent(owner) { InitLibxml(); }

TXMLDocument::~TXMLDocument() { BeginDestroy(); }

void TXMLDocument::SetActive(bool value) {
    if (!value) {
        FDoc.reset();
        return;
    }
    if (Active()) return;
    if (FFileName.empty()) throw EXMLDocError("No XML document file name given");
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) != 0)
        throw EXMLDocError("Cannot open file \"" + FFileName + "\". " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw EXMLDocError("\"" + FFileName + "\" is not a file");
    if (st.st_size > MaxFileSize) throw EXMLDocError("\"" + FFileName + "\" is too large");
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadFileBytes(FFileName);
    } catch (const Exception& e) {
        throw EXMLDocError(e.Message());
    }
    if (bytes.size() > static_cast<size_t>(MaxFileSize)) throw EXMLDocError("\"" + FFileName + "\" is too large");
    Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), FFileName);
}

void TXMLDocument::LoadFromXML(const std::string& xml) {
    FDoc.reset();
    if (xml.size() > static_cast<size_t>(MaxFileSize)) throw EXMLDocError("XML text is too large");
    Parse(xml.data(), xml.size(), "");
}

void TXMLDocument::Parse(const char* data, size_t size, const std::string& url) {
    FDoc.reset();
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) throw EOutOfResources("Out of memory while parsing \"" + url + "\"");
    // No network, no entity substitution, no DTD loading, no error output; the
    // default limits on nesting depth and text size stay in force.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), url.empty() ? nullptr : url.c_str(),
                                      nullptr, options);
    if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc)) {
        std::string msg = "Cannot load the XML document";
        if (!url.empty()) msg += " \"" + url + "\"";
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        if (err && err->message) {
            std::string m = err->message;
            while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
            msg += ": line " + std::to_string(err->line) + ": " + m;
        }
        if (doc) xmlFreeDoc(doc);
        throw EXMLDocError(msg);
    }
    FDoc = std::make_shared<detail::TXmlDocHolder>(doc);
}

TXMLNode TXMLDocument::DocumentElement() const {
    if (!FDoc) return TXMLNode();
    return TXMLNode(FDoc, xmlDocGetRootElement(FDoc->doc));
}

}  // namespace vex
