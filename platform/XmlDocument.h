// TXMLDocument: a small XML document component over libxml2 (file name, active,
// document element, element children, attributes by case-sensitive name).
// Loading never touches the network and never expands an entity: a document
// that declares entities is refused, while the predefined entities (&amp; ...)
// and character references (&#233;) read as the characters they stand for. The
// encoding that a file declares is honoured and all text comes out as UTF-8.
// Every document is held to bounds (TXMLLimits) while it is read, so that no
// input makes loading slow or large: the parse stops at the first excess.
// Nodes share ownership of their document: an element kept by a caller stays
// valid after the component has been deactivated or has loaded another file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"

struct _xmlNode;

namespace vex {

// Raised when a document cannot be loaded or a required attribute is absent.
VEX_DECLARE_EXCEPTION(EXMLDocError, Exception);

namespace detail {
struct TXmlDocHolder;
}

class TXMLNodeList;

// Bounds that a document must stay within to load. Each is checked while the
// file is read, and the first one passed ends the load with EXMLDocError.
struct TXMLLimits {
    long long MaxFileSize = 64LL << 20;  // bytes of the file or text
    int MaxDepth = 64;                   // element nesting (the root is depth 1)
    int MaxNodes = 200000;               // elements, text runs and other nodes of the tree
    int MaxAttributes = 64;              // attributes (namespace declarations included) of one element
    size_t MaxValueLength = 64 << 10;    // one attribute value, or one run of text (bytes as read)
    size_t MaxMarkupLength = 256 << 10;  // one tag, comment, instruction or document type declaration
};

// A reference to one element. Copies are cheap and share the document.
class TXMLNode {
public:
    TXMLNode() = default;

    bool IsNull() const { return FNode == nullptr; }
    explicit operator bool() const { return FNode != nullptr; }
    // Same element of the same document.
    bool operator==(const TXMLNode& other) const { return FNode == other.FNode; }

    // Qualified element name ("prefix:name" when the element has a prefix).
    std::string NodeName() const;
    // Value of the attribute with exactly this name, or nullopt when absent.
    // Raises EXMLDocError when the value holds an entity reference (which is
    // never expanded).
    std::optional<std::string> Attribute(const std::string& name) const;
    // Value of the attribute; raises EXMLDocError when it is absent or the node is null.
    std::string AttributeText(const std::string& name) const;
    // The element children in document order; text, comments and processing
    // instructions are not part of the list.
    TXMLNodeList ChildNodes() const;

private:
    friend class TXMLDocument;
    friend class TXMLNodeList;

    TXMLNode(std::shared_ptr<detail::TXmlDocHolder> doc, _xmlNode* node) : FDoc(std::move(doc)), FNode(node) {}

    std::shared_ptr<detail::TXmlDocHolder> FDoc;
    _xmlNode* FNode = nullptr;
};

class TXMLNodeList {
public:
    int Count() const { return static_cast<int>(FNodes.size()); }
    // Index outside the list raises EListError.
    TXMLNode Nodes(int index) const;
    TXMLNode operator[](int index) const { return Nodes(index); }

private:
    friend class TXMLNode;
    std::shared_ptr<detail::TXmlDocHolder> FDoc;
    std::vector<_xmlNode*> FNodes;
};

class TXMLDocument : public TComponent {
public:
    explicit TXMLDocument(TComponent* owner = nullptr);
    ~TXMLDocument() override;
    std::string ClassName() const override { return "TXMLDocument"; }

    const std::string& FileName() const { return FFileName; }
    // Takes effect at the next activation.
    void SetFileName(const std::string& fileName) { FFileName = fileName; }

    bool Active() const { return FDoc != nullptr; }
    // true loads and parses FileName (raises EXMLDocError on any failure and stays
    // inactive); false releases the document (nodes held elsewhere keep it alive).
    void SetActive(bool value);
    // Parses XML text held in memory and becomes active; raises EXMLDocError.
    void LoadFromXML(const std::string& xml);

    // The root element, or a null node when inactive.
    TXMLNode DocumentElement() const;

    // The bounds of the next load; the defaults suit any small XML file.
    const TXMLLimits& Limits() const { return FLimits; }
    void SetLimits(const TXMLLimits& limits) { FLimits = limits; }

private:
    // Parses the text that read() hands over piece by piece (0 at the end).
    template <class Reader>
    void Parse(Reader read, const std::string& url);

    TXMLLimits FLimits;
    std::string FFileName;
    std::shared_ptr<detail::TXmlDocHolder> FDoc;
};

}  // namespace vex
