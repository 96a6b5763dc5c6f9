#include "catalogue/Catalogue.h"

#include "platform/Conversion.h"
#include "platform/Exceptions.h"

namespace vex {

namespace {

// The attributes of a pack, each bounded wherever it appears.
const char* const kPackAttributes[] = {"EmoticonName", "EmoticonsCount", "LocalPath", "DownloadUrl"};

}  // namespace

TXMLLimits CatalogueXmlLimits() {
    // The general bounds of an XML document, but for size, depth and nodes.
    TXMLLimits l;
    l.MaxFileSize = kMaxCatalogueFileSize;
    l.MaxDepth = 16;
    // The root, the packs and the text between them, with room for a few more.
    l.MaxNodes = 3 * kMaxCataloguePacks + 100;
    return l;
}

void ReadCatalogue(TXMLDocument& doc, const std::string& fileName, TCatalogueRead& read, const TPackVisitor& onPack) {
    read = TCatalogueRead();
    doc.SetActive(false);
    doc.SetFileName(fileName);
    doc.SetLimits(CatalogueXmlLimits());
    doc.SetActive(true);
    const TXMLNodeList packs = doc.DocumentElement().ChildNodes();
    if (packs.Count() > kMaxCataloguePacks)
        throw EXMLDocError("The catalogue holds more than " + std::to_string(kMaxCataloguePacks) + " packs");
    // The bounds hold for the whole file before any pack is shown.
    for (int i = 0; i < packs.Count(); ++i)
        for (const char* name : kPackAttributes)
            if (auto v = packs[i].Attribute(name); v && v->size() > kMaxPackTextLength)
                throw EXMLDocError(std::string("The attribute \"") + name + "\" of pack " + std::to_string(i + 1) +
                                   " is longer than " + std::to_string(kMaxPackTextLength) + " bytes");
    read.Loaded = true;
    for (int i = 0; i < packs.Count(); ++i) {
        const TXMLNode pack = packs[i];
        const std::string name = pack.AttributeText("EmoticonName");
        if (onPack) onPack(pack, name);
        int sum;
        // A total beyond the integer range is a broken catalogue, not a number to wrap.
        if (__builtin_add_overflow(read.Total, StrToInt(pack.AttributeText("EmoticonsCount")), &sum))
            throw EConvertError("The emoticon total is out of range");
        read.Total = sum;
        ++read.Counted;
    }
}

bool IsLoadableCatalogue(const std::string& fileName) {
    try {
        TXMLDocument doc;
        TCatalogueRead read;
        ReadCatalogue(doc, fileName, read);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vex
