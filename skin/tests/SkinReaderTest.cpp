// Skin reader: the entry chain, lookups, reloads and damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "skin/SkinEngine.h"
#include "skin/SkinReader.h"
#include "skin/SkinWriter.h"
#include "testing/TempDir.h"

namespace vex {
namespace {

// Builds skin file images field by field for the cases the writer cannot make.
class RawSkin {
public:
    explicit RawSkin(size_t size) : FBytes(size, 0) {}

    // Header record: length at 12, first entry offset at 20.
    RawSkin& Header(uint32_t firstEntry, uint32_t length = 24) {
        Put32(12, length);
        Put32(20, firstEntry);
        return *this;
    }
    // One 77-byte entry: name (64), kind (1), data offset (4), data size (4), next (4).
    RawSkin& Entry(size_t at, const std::string& name, uint8_t kind, uint32_t dataOffset, uint32_t dataSize,
                   uint32_t next) {
        std::memcpy(&FBytes.at(at), name.data(), std::min<size_t>(name.size(), 64));
        FBytes.at(at + 64) = kind;
        Put32(at + 65, dataOffset);
        Put32(at + 69, dataSize);
        Put32(at + 73, next);
        return *this;
    }
    RawSkin& Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) FBytes.at(at + i) = uint8_t(v >> (8 * i));
        return *this;
    }
    RawSkin& Put8(size_t at, uint8_t v) {
        FBytes.at(at) = v;
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

// Two integers and a byte, then the terminating entry.
TSkinWriter SmallSkin() {
    TSkinWriter w;
    w.AddInteger("Height", 18);
    w.AddInteger("Margin", -3);
    w.AddByte("Alpha", 200);
    return w;
}

TEST(SkinReader, ThreeEntryChainLoadsTheFirstTwo) {
    // Header at 0 points at 24; entries at 24, 101, 178; data from 255.
    RawSkin raw(260);
    raw.Header(24)
        .Entry(24, "One", 1, 255, 4, 101)
        .Entry(101, "Two", 1, 255, 4, 178)
        .Entry(178, "Three", 1, 255, 4, 0)  // ends the chain, not loaded
        .Put32(255, 7);
    TSkinReader r;
    r.LoadSkinData(raw.Bytes());
    EXPECT_TRUE(r.Loaded());
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slComplete);
    EXPECT_EQ(r.Integers().Count(), 2);
    EXPECT_EQ(r.GetSkinInteger("One"), 7);
    EXPECT_EQ(r.GetSkinInteger("Two"), 7);
    EXPECT_EQ(r.GetSkinInteger("Three"), -1);
}

TEST(SkinReader, LookupsIgnoreCaseAndAnswerNotFound) {
    TSkinReader r;
    r.LoadSkinData(SmallSkin().Build());
    ASSERT_TRUE(r.Loaded());
    for (const char* name : {"Height", "height", "HEIGHT", "hEiGhT"}) EXPECT_EQ(r.GetSkinInteger(name), 18) << name;
    EXPECT_EQ(r.GetSkinInteger("Margin"), -3);
    EXPECT_EQ(r.GetSkinByte("alpha"), 200);
    EXPECT_EQ(r.GetSkinInteger("Width"), -1);
    EXPECT_EQ(r.GetSkinByte("Width"), 0);
    // Each lookup searches its own list only.
    EXPECT_EQ(r.GetSkinByte("Height"), 0);
    EXPECT_EQ(r.GetSkinInteger("Alpha"), -1);
    EXPECT_EQ(r.GetSkinInteger(""), -1);
    EXPECT_EQ(r.Integers()[0], "Height=18");
    EXPECT_EQ(r.Bytes()[0], "Alpha=200");
}

TEST(SkinReader, FirstEntryOfANameWins) {
    TSkinWriter w;
    w.AddInteger("Size", 1);
    w.AddInteger("SIZE", 2);
    w.AddByte("b", 1);
    w.AddByte("B", 2);
    w.AddPicture("Pic", {1, 2, 3});
    w.AddPicture("pic", {4, 5});
    TSkinReader r;
    r.LoadSkinData(w.Build());
    EXPECT_EQ(r.GetSkinInteger("size"), 1);
    EXPECT_EQ(r.GetSkinByte("B"), 1);
    EXPECT_EQ(r.PictureCount(), 2);
    EXPECT_EQ(r.PictureData("PIC"), std::string_view("\1\2\3", 3));
}

TEST(SkinReader, DataSizesOtherThanTheFieldWidth) {
    struct Case {
        uint8_t kind;
        uint32_t size;
        int32_t integer;  // expected GetSkinInteger("V")
        uint8_t byte;     // expected GetSkinByte("V")
    };
    // Data bytes at 178: 01 02 03 84 05 ...
    const Case cases[] = {
        {1, 4, int32_t(0x84030201), 0},  // the usual 4 bytes
        {1, 2, 0x0201, 0},               // short: the low bytes, rest 0
        {1, 1, 0x01, 0},
        {1, 0, 0, 0},                    // no data reads as 0
        {1, 9, int32_t(0x84030201), 0},  // long: the first 4, the rest ignored
        {2, 1, -1, 1},
        {2, 0, -1, 0},
        {2, 3, -1, 1},
    };
    for (const Case& c : cases) {
        RawSkin raw(190);
        raw.Header(24).Entry(24, "V", c.kind, 178, c.size, 101).Entry(101, "", 0, 0, 0, 0);
        const uint8_t data[] = {1, 2, 3, 0x84, 5, 6, 7, 8, 9};
        for (size_t i = 0; i < sizeof data; ++i) raw.Put8(178 + i, data[i]);
        TSkinReader r;
        r.LoadSkinData(raw.Bytes());
        EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slComplete) << int(c.kind) << "/" << c.size;
        EXPECT_EQ(r.GetSkinInteger("V"), c.integer) << int(c.kind) << "/" << c.size;
        EXPECT_EQ(r.GetSkinByte("V"), c.byte) << int(c.kind) << "/" << c.size;
    }
}

TEST(SkinReader, EmptyPicturesAndUnknownKindsAreSkipped) {
    RawSkin raw(340);
    raw.Header(24)
        .Entry(24, "Empty", 0, 0, 0, 101)          // picture without data
        .Entry(101, "Odd", 7, 0xFFFFFFFF, 5, 178)  // unknown kind; its data is never read
        .Entry(178, "Pic", 0, 332, 3, 255)         // 3 bytes at the end
        .Entry(255, "", 0, 0, 0, 0);
    TSkinReader r;
    r.LoadSkinData(raw.Bytes());
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slComplete);
    ASSERT_EQ(r.PictureCount(), 1);
    EXPECT_EQ(r.PictureName(0), "Pic");
    EXPECT_TRUE(r.PictureData("Empty").empty());
}

TEST(SkinReader, NamesEndAtNulOrFillTheField) {
    const std::string full(64, 'N');
    RawSkin raw(260);
    raw.Header(24)
        .Entry(24, full, 1, 255, 4, 101)                       // no NUL: all 64 bytes
        .Entry(101, std::string("Ab\0cd", 5), 1, 255, 4, 178)  // cut at the NUL
        .Entry(178, "", 0, 0, 0, 0)
        .Put32(255, 42);
    TSkinReader r;
    r.LoadSkinData(raw.Bytes());
    EXPECT_EQ(r.GetSkinInteger(full), 42);
    EXPECT_EQ(r.GetSkinInteger("ab"), 42);
    EXPECT_EQ(r.Integers()[0], full + "=42");
}

TEST(SkinReader, HeaderLongerOrShorterThanTheRecord) {
    // Length 40: the 24 held bytes give the first entry, the rest is skipped.
    RawSkin longer(200);
    longer.Header(40, 40).Entry(40, "X", 2, 195, 1, 117).Entry(117, "", 0, 0, 0, 0).Put8(195, 9);
    TSkinReader r;
    r.LoadSkinData(longer.Bytes());
    EXPECT_EQ(r.GetSkinByte("X"), 9);

    // Length 16: offset 20 is not part of the record and reads as 0, so the
    // chain starts at 0 where the header bytes make a name-less entry whose
    // next offset (bytes 73..76) points at 100.
    RawSkin shorter(200);
    shorter.Header(100, 16).Put32(73, 100).Entry(100, "", 0, 0, 0, 0);
    r.LoadSkinData(shorter.Bytes());
    EXPECT_TRUE(r.Loaded());
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slComplete);
    EXPECT_EQ(r.Bytes().Count(), 0);
}

TEST(SkinReader, ReloadingAMissingFileKeepsTheListsButFindsNothing) {
    vex::test::TTempDir dir("skin");
    SmallSkin().SaveToFile(dir / "a.skn");
    int loads = 0;
    TSkinReader r;
    r.OnSkinLoaded = [&](TSkinReader* sender) {
        EXPECT_EQ(sender, &r);
        ++loads;
    };
    r.LoadSkinFile(dir / "a.skn");
    ASSERT_TRUE(r.Loaded());
    EXPECT_EQ(r.GetSkinInteger("Height"), 18);
    EXPECT_EQ(loads, 1);

    r.LoadSkinFile(dir / "missing.skn");
    EXPECT_FALSE(r.Loaded());
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slNoFile);
    EXPECT_EQ(r.Integers().Count(), 2);
    EXPECT_EQ(r.Bytes().Count(), 1);
    EXPECT_EQ(r.GetSkinInteger("Height"), -1);
    EXPECT_EQ(r.GetSkinByte("Alpha"), 0);
    EXPECT_EQ(loads, 1);  // no event without a load

    // A directory is no skin file either.
    r.LoadSkinFile(dir / "");
    EXPECT_FALSE(r.Loaded());

    r.LoadSkinFile(dir / "a.skn");
    EXPECT_TRUE(r.Loaded());
    EXPECT_EQ(r.GetSkinInteger("HEIGHT"), 18);
    EXPECT_EQ(r.Integers().Count(), 2);  // cleared before the reload
    EXPECT_EQ(loads, 2);
}

TEST(SkinReader, ConstructionLoadsTheFile) {
    vex::test::TTempDir dir("skin");
    SmallSkin().SaveToFile(dir / "a.skn");
    TSkinReader loaded(dir / "a.skn");
    EXPECT_TRUE(loaded.Loaded());
    EXPECT_EQ(loaded.GetSkinByte("ALPHA"), 200);
    TSkinReader missing(dir / "none.skn");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(missing.GetSkinInteger("Height"), -1);
}

// Damaged and hostile files end the load with what was read before the damage.
TEST(SkinReader, DamagedFilesKeepWhatWasRead) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        TSkinLoadStop stop;
        int integers;  // integer entries loaded
    };
    auto good = [](RawSkin& r) -> RawSkin& { return r.Header(24).Entry(24, "A", 1, 24, 4, 101); };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, TSkinLoadStop::slShortHeader, 0});
    cases.push_back({"15 bytes", std::vector<uint8_t>(15), TSkinLoadStop::slShortHeader, 0});
    {
        RawSkin r(100);
        r.Header(24, 101);  // header record longer than the file
        cases.push_back({"header length past the end", r.Bytes(), TSkinLoadStop::slShortHeader, 0});
    }
    {
        RawSkin r(100);
        r.Header(24);  // first entry would need bytes 24..100
        cases.push_back({"first entry cut short", r.Bytes(), TSkinLoadStop::slEntryOutside, 0});
    }
    {
        RawSkin r(200);
        r.Header(0xFFFFFFF0);
        cases.push_back({"first entry offset far outside", r.Bytes(), TSkinLoadStop::slEntryOutside, 0});
    }
    {
        RawSkin r(200);
        good(r).Put32(24 + 73, 5000);  // next points outside
        cases.push_back({"next entry outside", r.Bytes(), TSkinLoadStop::slEntryOutside, 1});
    }
    {
        RawSkin r(200);
        good(r).Entry(101, "B", 1, 198, 4, 24);  // integer data runs past the end
        cases.push_back({"integer data outside", r.Bytes(), TSkinLoadStop::slDataOutside, 1});
    }
    {
        RawSkin r(200);
        good(r).Entry(101, "P", 0, 24, 0xFFFFFFFF, 24);  // picture larger than the file
        cases.push_back({"picture larger than the file", r.Bytes(), TSkinLoadStop::slDataOutside, 1});
    }
    {
        RawSkin r(200);
        good(r).Entry(101, "P", 0, 0xFFFFFFF0, 0x20, 24);  // offset + size wraps at 32 bits
        cases.push_back({"picture range wrapping", r.Bytes(), TSkinLoadStop::slDataOutside, 1});
    }
    {
        RawSkin r(200);
        good(r).Entry(101, "B", 2, 4000, 1, 24);  // byte data offset outside
        cases.push_back({"byte data outside", r.Bytes(), TSkinLoadStop::slDataOutside, 1});
    }
    {
        RawSkin r(200);
        good(r).Entry(101, "B", 1, 24, 4, 24);  // back to the first entry
        cases.push_back({"cycle of two", r.Bytes(), TSkinLoadStop::slCycle, 2});
    }
    {
        RawSkin r(200);
        r.Header(24).Entry(24, "A", 1, 24, 4, 24);  // points at itself
        cases.push_back({"self loop", r.Bytes(), TSkinLoadStop::slCycle, 1});
    }
    for (const Case& c : cases) {
        int loads = 0;
        TSkinReader r;
        r.OnSkinLoaded = [&](TSkinReader*) { ++loads; };
        r.LoadSkinData(c.bytes);
        EXPECT_TRUE(r.Loaded()) << c.what;
        EXPECT_EQ(loads, 1) << c.what;
        EXPECT_EQ(r.LoadStop(), c.stop) << c.what;
        EXPECT_EQ(r.Integers().Count(), c.integers) << c.what;
        EXPECT_EQ(r.PictureCount(), 0) << c.what;
    }
}

TEST(SkinReader, ChainsStopAfter100000Entries) {
    // n usable byte entries in a row plus the terminating one.
    auto chain = [](size_t n) {
        TSkinWriter w;
        for (size_t i = 0; i < n; ++i) w.AddByte("E" + std::to_string(i), uint8_t(i));
        return w.Build();
    };
    TSkinReader r;
    r.LoadSkinData(chain(kMaxSkinEntries));
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slComplete);
    EXPECT_EQ(r.Bytes().Count(), int(kMaxSkinEntries));

    r.LoadSkinData(chain(kMaxSkinEntries + 1));
    EXPECT_TRUE(r.Loaded());
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slTooManyEntries);
    EXPECT_EQ(r.Bytes().Count(), int(kMaxSkinEntries));
    EXPECT_EQ(r.GetSkinByte("E99999"), uint8_t(99999));
    EXPECT_EQ(r.GetSkinByte("E100000"), 0);
}

TEST(SkinWriter, RejectsOverlongNames) {
    TSkinWriter w;
    EXPECT_NO_THROW(w.AddInteger(std::string(64, 'x'), 1));
    EXPECT_THROW(w.AddInteger(std::string(65, 'x'), 1), EConvertError);
    EXPECT_EQ(w.Count(), 1);
}

TEST(SkinEngine, SwitchingOnLoadsTheSkinFile) {
    vex::test::TTempDir dir("skin");
    SmallSkin().SaveToFile(dir / "a.skn");
    TComponent owner;
    auto* engine = new TSkinEngine(&owner);
    int changes = 0;
    engine->OnSkinChanged = [&](TObject* sender) {
        EXPECT_EQ(sender, engine);
        ++changes;
    };
    engine->SetSkinFile(dir / "a.skn");
    EXPECT_FALSE(engine->Active());
    EXPECT_EQ(engine->Reader(), nullptr);
    EXPECT_EQ(changes, 0);

    engine->SetActive(true);
    ASSERT_NE(engine->Reader(), nullptr);
    EXPECT_TRUE(engine->Reader()->Loaded());
    EXPECT_EQ(engine->Reader()->GetSkinInteger("height"), 18);
    EXPECT_EQ(changes, 1);
    engine->SetActive(true);  // unchanged: no reload
    EXPECT_EQ(changes, 1);

    // A new file on an active engine is loaded at once; a missing one finds nothing.
    engine->SetSkinFile(dir / "missing.skn");
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(engine->Reader()->Loaded());
    EXPECT_EQ(engine->Reader()->GetSkinInteger("height"), -1);

    engine->SetActive(false);
    EXPECT_EQ(engine->Reader(), nullptr);
    EXPECT_EQ(engine->SkinFile(), dir / "missing.skn");
    // The owner destroys the engine.
}

TEST(SkinEngine, MissingFileStillSwitchesOn) {
    TSkinEngine engine;
    engine.SetSkinFile("/nonexistent/Skins/MacOS.skn");
    engine.SetActive(true);
    EXPECT_TRUE(engine.Active());
    ASSERT_NE(engine.Reader(), nullptr);
    EXPECT_FALSE(engine.Reader()->Loaded());
}

}  // namespace
}  // namespace vex
