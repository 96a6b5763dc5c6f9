// The reading of a catalogue file ("EmoticonsList.dat" and the downloaded
// "EmoticonsList.temp"): one function that the window's load, the check of a
// downloaded catalogue before it replaces the old one, and the fuzz target all
// use, so that a catalogue that passes the check loads at the next start. Every
// catalogue, bundled or downloaded, is held to the same bounds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/XmlDocument.h"

namespace vex {

// Most packs a catalogue may hold.
constexpr int kMaxCataloguePacks = 10000;
// Longest name, count, preview path or address of a pack, in bytes.
constexpr size_t kMaxPackTextLength = 4096;
// Longest catalogue file.
constexpr long long kMaxCatalogueFileSize = 32LL << 20;

// The bounds of the XML document that holds a catalogue.
TXMLLimits CatalogueXmlLimits();

// How far a read got.
struct TCatalogueRead {
    bool Loaded = false;  // the file parsed within the bounds; the packs were being read
    int Counted = 0;      // packs whose count has been added to Total
    int Total = 0;        // sum of their counts
};

// Called for each pack, in file order, with its element and "EmoticonName",
// before its "EmoticonsCount" is read.
using TPackVisitor = std::function<void(const TXMLNode& pack, const std::string& name)>;

// Loads fileName into doc (deactivating it first) and reads every pack: its
// name, handed to onPack, then its count, added to read.Total. Raises on the
// first failure: a file that cannot be loaded or is beyond the bounds (before
// any pack is handed over), a pack without a name, or a count that is missing,
// not a whole number or makes the total leave the integer range (the pack has
// been handed over; the packs before it stay counted).
void ReadCatalogue(TXMLDocument& doc, const std::string& fileName, TCatalogueRead& read,
                   const TPackVisitor& onPack = {});

// True when ReadCatalogue reads the file to its end.
bool IsLoadableCatalogue(const std::string& fileName);

}  // namespace vex
