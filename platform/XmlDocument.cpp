#include "platform/XmlDocument.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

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
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(NoExternalEntities);
    });
}

// Watches one parse through the parser's callbacks: it refuses entity
// declarations and holds the document to its limits, stopping the parser at
// the first excess, before the tree grows any further.
struct TParseGuard {
    explicit TParseGuard(const TXMLLimits& l) : limits(l) {}
    const TXMLLimits& limits;
    bool refused = false;
    std::string refusal;  // why the document was refused
    int depth = 0;
    int nodes = 0;
    enum { None, Text, CData } run = None;  // kind of the text run in progress
    size_t runLength = 0;
    // The tree builder's own callbacks, called after the checks.
    startElementNsSAX2Func startElement = nullptr;
    endElementNsSAX2Func endElement = nullptr;
    charactersSAXFunc characters = nullptr;
    cdataBlockSAXFunc cdataBlock = nullptr;
    referenceSAXFunc reference = nullptr;
};

xmlParserCtxtPtr Ctxt(void* ctx) {
    return static_cast<xmlParserCtxtPtr>(ctx);
}
TParseGuard& Guard(void* ctx) {
    return *static_cast<TParseGuard*>(Ctxt(ctx)->_private);
}

void Refuse(void* ctx, const std::string& why) {
    TParseGuard& g = Guard(ctx);
    if (!g.refused) g.refusal = why;
    g.refused = true;
    xmlStopParser(Ctxt(ctx));
}

// Runs the body of a callback; nothing may propagate through the C parser, so
// a failure inside (out of memory) stops the parse.
template <class F>
void Guarded(void* ctx, F body) noexcept {
    try {
        body();
    } catch (...) {
        TParseGuard& g = Guard(ctx);
        g.refused = true;
        xmlStopParser(Ctxt(ctx));
    }
}

// Counts one more node of the tree; false (and the parse stopped) past the limit.
bool AddNode(void* ctx) {
    TParseGuard& g = Guard(ctx);
    if (++g.nodes <= g.limits.MaxNodes) return true;
    Guarded(ctx, [&] { Refuse(ctx, "more than " + std::to_string(g.limits.MaxNodes) + " nodes"); });
    return false;
}

void OnEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    Guarded(ctx, [&] {
        Refuse(ctx, std::string("the document declares the entity \"") + reinterpret_cast<const char*>(name) +
                        "\"; entity declarations are not accepted");
    });
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    TParseGuard& g = Guard(ctx);
    if (g.refused) return;
    Guarded(ctx, [&] {
        if (g.depth >= g.limits.MaxDepth)
            Refuse(ctx, "elements nested deeper than " + std::to_string(g.limits.MaxDepth) + " levels");
        else if (nbAttributes + nbNamespaces > g.limits.MaxAttributes)  // a namespace declaration is one too
            Refuse(ctx, "an element with more than " + std::to_string(g.limits.MaxAttributes) + " attributes");
        // Each attribute comes as localname, prefix, URI, value start, value end.
        for (int i = 0; !g.refused && i < nbAttributes; ++i)
            if (static_cast<size_t>(attributes[i * 5 + 4] - attributes[i * 5 + 3]) > g.limits.MaxValueLength)
                Refuse(ctx, "an attribute value longer than " + std::to_string(g.limits.MaxValueLength) + " bytes");
        if (!g.refused) AddNode(ctx);
    });
    if (g.refused) return;
    g.run = TParseGuard::None;
    ++g.depth;
    g.startElement(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    TParseGuard& g = Guard(ctx);
    if (g.refused) return;
    g.run = TParseGuard::None;
    --g.depth;
    g.endElement(ctx, localname, prefix, uri);
}

// Adjacent text of one kind becomes one node; each run is bounded.
bool AddText(void* ctx, decltype(TParseGuard::run) kind, int len) {
    TParseGuard& g = Guard(ctx);
    if (g.refused) return false;
    if (g.run != kind) {
        if (!AddNode(ctx)) return false;
        g.run = kind;
        g.runLength = 0;
    }
    g.runLength += static_cast<size_t>(len);
    if (g.runLength <= g.limits.MaxValueLength) return true;
    Guarded(ctx, [&] { Refuse(ctx, "a text longer than " + std::to_string(g.limits.MaxValueLength) + " bytes"); });
    return false;
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
    if (AddText(ctx, TParseGuard::Text, len)) Guard(ctx).characters(ctx, ch, len);
}

void OnCDataBlock(void* ctx, const xmlChar* value, int len) {
    if (AddText(ctx, TParseGuard::CData, len)) Guard(ctx).cdataBlock(ctx, value, len);
}

// A reference to an entity that is not declared (possible when the document
// names an external subset, which is never read) is refused like a declaration:
// it would otherwise be dropped from a value or kept as an unexpanded node.
void OnError(void* ctx, xmlErrorPtr error) {
    if (error && (error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY))
        Guarded(ctx, [&] {
            Refuse(ctx, std::string("the document refers to an entity that is not declared (") +
                            (error->str1 ? error->str1 : "?") + ")");
        });
}

// libxml2 reports some faults of the input outside the parser context: invalid
// bytes for the declared encoding ("encoding error", "I/O error : encoder
// error") go to the thread's structured handler, and the push parser's own
// "encoder error" to the thread's generic one. Both would print to stderr and
// the parse would end early with a shortened tree that looks well-formed.
// While a parse runs, both handlers of its thread note the first error as the
// refusal instead. They must not stop the parser: they run inside the encoder,
// which still uses the input buffer that stopping would free; the refusal is
// acted on when xmlParseChunk returns.
void NoteRefusal(void* ctx, const std::string& why) {
    TParseGuard& g = Guard(ctx);
    if (!g.refused) g.refusal = why;
    g.refused = true;
}

// The refusal for a report of libxml2: the line the parser is at, then the
// report without its trailing line break.
void NoteReport(void* ctx, std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const xmlParserInputPtr in = Ctxt(ctx)->input;
    NoteRefusal(ctx, "line " + std::to_string(in ? in->line : 0) + ": " + message);
}

void OnThreadError(void* ctx, xmlErrorPtr error) {
    if (!error || error->level < XML_ERR_ERROR) return;
    Guarded(ctx, [&] { NoteReport(ctx, error->message ? error->message : "encoding error"); });
}

void OnThreadGenericError(void* ctx, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Guarded(ctx, [&] { NoteReport(ctx, text); });
}

// Routes the thread's libxml2 error handlers to one parser context for its
// lifetime and puts the previous ones back on every path.
class TThreadErrorRoute {
public:
    explicit TThreadErrorRoute(xmlParserCtxtPtr ctxt)
        : FStructured(xmlStructuredError),
          FStructuredContext(xmlStructuredErrorContext),
          FGeneric(xmlGenericError),
          FGenericContext(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(ctxt, OnThreadError);
        xmlSetGenericErrorFunc(ctxt, OnThreadGenericError);
    }
    ~TThreadErrorRoute() {
        xmlSetStructuredErrorFunc(FStructuredContext, FStructured);
        xmlSetGenericErrorFunc(FGenericContext, FGeneric);
    }
    TThreadErrorRoute(const TThreadErrorRoute&) = delete;
    TThreadErrorRoute& operator=(const TThreadErrorRoute&) = delete;

private:
    xmlStructuredErrorFunc FStructured;
    void* FStructuredContext;
    xmlGenericErrorFunc FGeneric;
    void* FGenericContext;
};

void OnReference(void* ctx, const xmlChar* name) {
    TParseGuard& g = Guard(ctx);
    if (!g.refusal.empty() || !AddNode(ctx)) return;
    g.run = TParseGuard::None;
    g.reference(ctx, name);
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

std::string TXMLNode::NodeName() const {
    return FNode ? QualifiedName(FNode->name, FNode->ns) : std::string();
}

std::optional<std::string> TXMLNode::Attribute(const std::string& name) const {
    xmlAttrPtr a = FindAttribute(FNode, name);
    if (!a) return std::nullopt;
    // The value is the text of its children. Predefined entities and character
    // references arrive as text already; any other entity stays unexpanded and
    // makes the value unreadable.
    std::string r;
    for (xmlNodePtr c = a->children; c; c = c->next) {
        if (c->type != XML_TEXT_NODE)
            throw EXMLDocError("The attribute \"" + name + "\" of the element \"" + NodeName() +
                               "\" holds an entity reference");
        if (c->content) r += reinterpret_cast<const char*>(c->content);
    }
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

TXMLDocument::TXMLDocument(TComponent* owner) : TComponent(owner) {
    InitLibxml();
}

TXMLDocument::~TXMLDocument() {
    BeginDestroy();
}

void TXMLDocument::SetActive(bool value) {
    if (!value) {
        FDoc.reset();
        return;
    }
    if (Active()) return;
    if (FFileName.empty()) throw EXMLDocError("No XML document file name given");
    // Non-blocking, so that opening a FIFO cannot hang; it is refused below.
    const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw EXMLDocError("Cannot open file \"" + FFileName + "\". " + std::strerror(errno));
    struct TCloser {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EXMLDocError("\"" + FFileName + "\" is not a file");
    if (st.st_size > FLimits.MaxFileSize) throw EXMLDocError("\"" + FFileName + "\" is too large");
    long long total = 0;
    Parse(
        [&](char* buf, size_t size) -> size_t {
            for (;;) {
                const ssize_t n = ::read(fd, buf, size);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw EXMLDocError("Cannot read file \"" + FFileName + "\". " + std::strerror(errno));
                total += n;
                // The file may have grown since it was measured.
                if (total > FLimits.MaxFileSize) throw EXMLDocError("\"" + FFileName + "\" is too large");
                return static_cast<size_t>(n);
            }
        },
        FFileName);
}

void TXMLDocument::LoadFromXML(const std::string& xml) {
    FDoc.reset();
    if (xml.size() > static_cast<size_t>(FLimits.MaxFileSize)) throw EXMLDocError("XML text is too large");
    size_t at = 0;
    Parse(
        [&](char* buf, size_t size) {
            const size_t n = std::min(size, xml.size() - at);
            std::memcpy(buf, xml.data() + at, n);
            at += n;
            return n;
        },
        "");
}

template <class Reader>
void TXMLDocument::Parse(Reader read, const std::string& url) {
    FDoc.reset();
    // The push parser is fed a piece at a time. It holds back a tag, comment or
    // declaration until its end has arrived, so what it holds back is bounded
    // before the parser spends any time on it (a start tag with many thousands
    // of attributes would otherwise cost quadratic time).
    struct TCtxtFree {
        void operator()(xmlParserCtxtPtr c) const {
            if (c->myDoc) xmlFreeDoc(c->myDoc);
            c->myDoc = nullptr;
            xmlFreeParserCtxt(c);
        }
    };
    std::unique_ptr<xmlParserCtxt, TCtxtFree> ctxt(
        xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, url.empty() ? nullptr : url.c_str()));
    if (!ctxt) throw EOutOfResources("Out of memory while parsing \"" + url + "\"");
    // No network, no entity substitution, no DTD loading, no error output.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
    TParseGuard guard(FLimits);
    xmlSAXHandler& sax = *ctxt->sax;
    guard.startElement = sax.startElementNs;
    guard.endElement = sax.endElementNs;
    guard.characters = sax.characters;
    guard.cdataBlock = sax.cdataBlock;
    guard.reference = sax.reference;
    ctxt->_private = &guard;
    sax.entityDecl = OnEntityDecl;
    sax.startElementNs = OnStartElement;
    sax.endElementNs = OnEndElement;
    sax.characters = OnCharacters;
    sax.cdataBlock = OnCDataBlock;
    sax.reference = OnReference;
    sax.serror = OnError;
    // Comments and processing instructions are never read: they are not kept.
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;

    const TThreadErrorRoute route(ctxt.get());

    auto fail = [&](const std::string& why) {
        std::string msg = "Cannot load the XML document";
        if (!url.empty()) msg += " \"" + url + "\"";
        throw EXMLDocError(msg + ": " + why);
    };
    char buf[16384];
    for (;;) {
        const size_t n = read(buf, sizeof buf);
        xmlParseChunk(ctxt.get(), buf, static_cast<int>(n), n == 0);
        if (guard.refused) fail(guard.refusal.empty() ? "out of memory" : guard.refusal);
        if (!ctxt->wellFormed || ctxt->instate == XML_PARSER_EOF) break;
        if (ctxt->input && static_cast<size_t>(ctxt->input->end - ctxt->input->cur) > FLimits.MaxMarkupLength)
            fail("a tag, comment or declaration longer than " + std::to_string(FLimits.MaxMarkupLength) + " bytes");
        if (n == 0) break;
    }
    if (!ctxt->wellFormed || !ctxt->myDoc || !xmlDocGetRootElement(ctxt->myDoc)) {
        std::string why = "not well-formed";
        const xmlError* err = xmlCtxtGetLastError(ctxt.get());
        if (err && err->message) {
            std::string m = err->message;
            while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
            why = "line " + std::to_string(err->line) + ": " + m;
        }
        fail(why);
    }
    FDoc = std::make_shared<detail::TXmlDocHolder>(ctxt->myDoc);
    ctxt->myDoc = nullptr;
}

TXMLNode TXMLDocument::DocumentElement() const {
    if (!FDoc) return TXMLNode();
    return TXMLNode(FDoc, xmlDocGetRootElement(FDoc->doc));
}

}  // namespace vex
