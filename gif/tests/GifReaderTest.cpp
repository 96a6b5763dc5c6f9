// Reader, model and frame bitmaps on small hand-built GIFs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif/GifCodec.h"
#include "gif/GifImage.h"
#include "gif/LzwEncoder.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "testing/Files.h"

namespace vex {
namespace {

// Byte-level GIF builder; every call appends one structure.
struct Gif {
    std::vector<uint8_t> b;
    // Raw keeps only the low byte of each value through the static_cast, so a value above 255
    // wraps instead of failing; every helper that returns Gif& hands back *this so calls chain in
    // file order.
    Gif& Raw(std::initializer_list<int> bytes) {
        for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Gif& Text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Writes little-endian, low byte first, as GIF requires: 1000 (0x03E8) becomes E8 03.
    Gif& U16(int v) { return Raw({v & 0xFF, (v >> 8) & 0xFF}); }
    // Signature and version, e.g. "GIF89a".
    Gif& Header(const std::string& h = "GIF89a") { return Text(h); }
    // Logical screen descriptor.
    Gif& Screen(int w, int h, int packed, int bg = 0, int aspect = 0) {
        U16(w);                // logical width
        U16(h);                // logical height
        Raw({packed});         // bit 7 global table, bits 4..6 resolution - 1, bits 0..2 table bits - 1
        Raw({bg});             // background colour index
        return Raw({aspect});  // pixel aspect byte
    }
    // Colour table of n entries: entry i = (i*10, i*10+1, i*10+2).
    Gif& Table(int n) {
        // The & 0xFF masks make the values wrap from entry 26 on; the tests rely on small entries
        // such as 2 = (20, 21, 22) and 3 = (30, 31, 32) as expected colours.
        for (int i = 0; i < n; ++i) Raw({i * 10 & 0xFF, (i * 10 + 1) & 0xFF, (i * 10 + 2) & 0xFF});
        return *this;
    }
    // Graphic control extension.
    Gif& Gce(int packed, int delay, int transparentIndex) {
        Raw({0x21, 0xF9, 4, packed});  // introducer, label, block size, packed (bit 0 transparency, bits 2..4 disposal)
        U16(delay);                    // delay in hundredths
        return Raw({transparentIndex, 0});  // transparent index, terminator
    }
    Gif& Comment(const std::vector<std::string>& blocks) {
        // Label 0xFE, then one sub-block per string with its length byte, then the zero
        // terminator; the length byte keeps only the low 8 bits, so each string must stay within
        // 255 bytes.
        Raw({0x21, 0xFE});
        for (const auto& s : blocks) Raw({static_cast<int>(s.size())}).Text(s);
        return Raw({0});
    }
    Gif& Netscape(int b0, int b1, int b2) {
        Raw({0x21, 0xFF, 11}).Text("NETSCAPE2.0");  // introducer, label, block size, identifier + auth code
        // b0 is the sub-block's first byte and b1, b2 the little-endian loop count; the
        // LoopExtension cases show that only b0 = 1 is taken as a loop count.
        return Raw({3, b0, b1, b2, 0});             // one 3-byte sub-block, terminator
    }
    // Image descriptor (no table) followed by LZW data of pixels.
    Gif& Descriptor(int left, int top, int w, int h, int packed) {
        Raw({0x2C});
        U16(left);
        U16(top);
        U16(w);
        U16(h);
        return Raw({packed});  // bit 7 local table, bit 6 interlaced, bits 0..2 table bits - 1
    }
    Gif& Pixels(int minCodeSize, const std::vector<uint8_t>& pixels) {
        // Runs the real encoder, whose output is the stored data from the code size byte through
        // the terminator; minCodeSize must fit the table, which is why callers pass std::max(2,
        // tableBits).
        std::vector<uint8_t> out;
        TLzwEncoder enc(out, minCodeSize);
        enc.Add(pixels.data(), pixels.size());
        enc.Finish();
        b.insert(b.end(), out.begin(), out.end());
        return *this;
    }
    // Not added by Simple, so tests can append more blocks or damage the end first.
    Gif& Trailer() { return Raw({0x3B}); }
};

// When changes is given, every OnChange notification during the load bumps the counter; exceptions
// from LoadGifStream are not caught here, so ErrorOf and EXPECT_THROW see them.
std::unique_ptr<TGIFImage> Load(const std::vector<uint8_t>& bytes, int* changes = nullptr) {
    auto image = std::make_unique<TGIFImage>();
    if (changes) image->OnChange = [changes](TObject*) { ++*changes; };
    TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    image->LoadGifStream(s);
    return image;
}

// One 2x2 frame with a 4-entry global table.
Gif Simple(const std::string& header = "GIF89a") {
    Gif g;
    // Packed 0x81 sets the global table flag with table bits - 1 = 1, so 2 bits and 4 entries,
    // matching Table(4) and the LZW code size of 2.
    g.Header(header).Screen(2, 2, 0x81).Table(4);
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3});
    return g;
}

// Row-major order, top row first, so the result compares directly with a pixel list written in
// display order.
std::vector<int> Indices(TBitmap* bmp) {
    std::vector<int> v;
    for (int y = 0; y < bmp->Height(); ++y)
        for (int x = 0; x < bmp->Width(); ++x) v.push_back(bmp->PixelIndex(x, y));
    return v;
}

template <typename E>
std::string ErrorOf(const std::vector<uint8_t>& bytes) {
    // Only exceptions of type E are caught and turned into their message; any other type escapes
    // and fails the test, and a successful load gives "no error" so a mismatch still prints
    // something readable.
    try {
        Load(bytes);
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

TEST(GifReader, HeaderSignatureAndVersion) {
    struct {
        const char* header;
        int version;  // 0: refused
    } cases[] = {{"GIF89a", 2}, {"gif89a", 2}, {"GIF87A", 1}, {"GIF88a", 0}, {"GIT89a", 0}};
    for (auto c : cases) {
        std::vector<uint8_t> bytes = Simple(c.header).Trailer().b;
        if (c.version) {
            EXPECT_EQ(Load(bytes)->GifVersion, c.version) << c.header;
        } else {
            EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(bytes), "Unknown GIF version") << c.header;
        }
    }
}

TEST(GifReader, EmptyStreamGivesEmptyImageAndOneNotification) {
    int changes = 0;
    // No bytes at all still count as a load: no frames, an empty image and exactly one change
    // notification.
    auto image = Load({}, &changes);
    EXPECT_EQ(image->FrameCount(), 0);
    EXPECT_TRUE(image->IsEmpty());
    EXPECT_EQ(changes, 1);
}

TEST(GifReader, SimpleFrameDecodes) {
    int changes = 0;
    auto image = Load(Simple().Trailer().b, &changes);
    ASSERT_EQ(image->FrameCount(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(image->PaletteModified());
    EXPECT_EQ(image->ActiveIndex, 0);
    EXPECT_EQ(image->LogicalWidth(), 2);
    // The background index 0 maps to global table entry 0, which Table makes (0, 1, 2).
    EXPECT_EQ(image->ScreenBackground, RGBColor(0, 1, 2));
    TGIFFrame* f = image->FrameAt(0);
    EXPECT_NE(f->CachedBitmap, nullptr);  // frame 0 is decoded at the end of the load
    EXPECT_EQ(Indices(f->FrameBitmap()), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(f->IsCorrupt);
    EXPECT_FALSE(f->HasLocalColors);
    EXPECT_EQ(f->ColorBits(), 2);
    // The code stream is the data exactly as stored: code size byte .. terminator.
    std::vector<uint8_t> expected;
    TLzwEncoder enc(expected, 2);
    const uint8_t px[] = {0, 1, 2, 3};
    enc.Add(px, 4);
    enc.Finish();
    EXPECT_EQ(f->CodeStream()->Data(), expected);
}

TEST(GifReader, LocalTablesOnly) {
    Gif g;
    // Packed 0x77 has no global table flag, resolution bits 111 (8-bit), and the unused table bits
    // field; with no global table the background index 3 gives clNone.
    g.Header().Screen(2, 1, 0x77, 3);  // no global table, 8-bit resolution
    // Descriptor packed 0x87 asks for a local table of 2^(7+1) = 256 entries, so the code size is
    // 8 and index 200 + i is within range.
    for (int i = 0; i < 2; ++i) g.Descriptor(i, 0, 1, 1, 0x87).Table(256).Pixels(8, {static_cast<uint8_t>(200 + i)});
    auto image = Load(g.Trailer().b);
    EXPECT_EQ(image->ScreenBackground, clNone);
    ASSERT_EQ(image->FrameCount(), 2);
    for (int i = 0; i < 2; ++i) {
        TGIFFrame* f = image->FrameAt(i);
        EXPECT_EQ(f->ColorBits(), 8);
        EXPECT_TRUE(f->HasLocalColors);
        EXPECT_EQ(f->FrameColors().Count, 256);
        EXPECT_EQ(Indices(f->FrameBitmap()), (std::vector<int>{200 + i}));
    }
}

TEST(GifReader, GraphicControlExtensions) {
    struct {
        const char* name;
        std::vector<std::array<int, 3>> gces;  // packed, delay, transparent index
        int delayMs;
        TColor transparent;
        int disposal;
    } cases[] = {
        {"delay 20", {{0, 20, 0}}, 200, clNone, 0},
        {"largest delay, last fields", {{0x09, 5, 1}, {0x04, 20, 0}}, 200, clNone, 1},
        {"transparent index 2, disposal 2", {{0x09, 0, 2}}, 0, RGBColor(20, 21, 22), 2},
        {"transparent index past the table", {{0x01, 0, 9}}, 0, clNone, 0},
        {"delay past 16-bit milliseconds", {{0, 7000, 0}}, 65535, clNone, 0},
    };
    for (const auto& c : cases) {
        Gif g;
        g.Header().Screen(2, 2, 0x81).Table(4);
        for (auto [packed, delay, index] : c.gces) g.Gce(packed, delay, index);
        g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
        auto image = Load(g.b);
        TGIFFrame* f = image->FrameAt(0);
        EXPECT_EQ(f->DelayMs, c.delayMs) << c.name;
        EXPECT_EQ(f->TransparentColor, c.transparent) << c.name;
        EXPECT_EQ(f->Disposal, c.disposal) << c.name;
        // ExtensionList holds one entry per GCE read before the frame, and is empty when none was
        // read, so its size matches the case's count.
        EXPECT_EQ(f->ExtensionList ? f->ExtensionList->size() : 0u, c.gces.size()) << c.name;
    }
}

TEST(GifReader, LoopExtension) {
    struct {
        int b0, b1, b2;
        bool has;
        int loop;
    } cases[] = {{1, 0, 0, true, 0}, {1, 0xE8, 0x03, true, 1000}, {1, 0x40, 0x9C, true, 30000}, {2, 5, 0, false, 1}};
    for (auto c : cases) {
        Gif g;
        g.Header().Screen(2, 2, 0x81).Table(4).Netscape(c.b0, c.b1, c.b2);
        g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
        auto image = Load(g.b);
        EXPECT_EQ(image->HasLoopExtension, c.has) << c.b1;
        EXPECT_EQ(image->LoopCount, c.loop) << c.b1;
    }
    // Without any Netscape block the loop count is 1.
    EXPECT_EQ(Load(Simple().Trailer().b)->LoopCount, 1);
}

TEST(GifReader, PlainTextDropsThePrecedingGraphicControl) {
    Gif g;
    // This GCE has a delay and a transparent index 1, so the expectations below show that the
    // plain text block in between discards all of it.
    g.Header().Screen(2, 2, 0x81).Table(4).Gce(0x01, 20, 1);
    g.Raw({0x21, 0x01, 12}).Raw({0, 0, 0, 0, 2, 0, 2, 0, 8, 8, 1, 0});  // plain text: block size, 12 bytes
    g.Raw({2, 'h', 'i', 0});                                            // its text sub-block, terminator
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
    auto image = Load(g.b);
    TGIFFrame* f = image->FrameAt(0);
    EXPECT_EQ(f->DelayMs, 0);
    EXPECT_EQ(f->TransparentColor, clNone);
    EXPECT_FALSE(f->ExtensionList.has_value());
}

TEST(GifReader, CommentsAfterTheLastFrameBecomeTheImageComment) {
    Gif g = Simple();
    // The raw bytes are a GCE with zero fields placed between two comments; the four entries
    // expected below show it does not end the comment run.
    g.Comment({"one", "two"}).Raw({0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // a comment run (with a GCE)
    g.Comment({"three"}).Trailer();
    auto image = Load(g.b);
    const TStringList& c = image->SharedData()->ImageComment;
    // Every comment of the run is appended; from the second on after a CR LF CR LF line.
    ASSERT_EQ(c.Count(), 4);
    EXPECT_EQ(c[0], "one");
    EXPECT_EQ(c[1], "two");
    EXPECT_EQ(c[2], "\r\n\r\n");
    EXPECT_EQ(c[3], "three");
}

TEST(GifReader, CommentBeforeAFrameBelongsToTheFrame) {
    Gif g;
    g.Header().Screen(2, 2, 0x81).Table(4).Comment({"hello"});
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
    auto image = Load(g.b);
    EXPECT_EQ(image->SharedData()->ImageComment.Count(), 0);
    // A comment read before a descriptor is attached to that frame with a CR LF added, and the
    // image comment stays empty.
    EXPECT_EQ(image->FrameAt(0)->Comment(), "hello\r\n");
}

TEST(GifReader, TruncatedLastSubBlock) {
    Gif g = Simple();
    // Simple ends with the encoder's zero terminator; turning it into 5 opens a sub-block that the
    // stream cannot fill, and no trailer follows.
    g.b.back() = 0x05;  // the terminator becomes a sub-block claiming 5 bytes
    g.Raw({1, 2});      // of which only 2 follow
    auto image = Load(g.b);
    ASSERT_EQ(image->FrameCount(), 1);
    TGIFFrame* f = image->FrameAt(0);
    EXPECT_TRUE(f->IsCorrupt);
    EXPECT_EQ(f->FrameWidth(), 2);  // full size bitmap
    // AcceptCorruptData is a global switch; with it true the frame is kept at full size and marked
    // corrupt, with it false the same bytes raise, and it must be set back to true because later
    // tests assume it.
    AcceptCorruptData = false;
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(g.b), "Stream read error");
    AcceptCorruptData = true;
}

TEST(GifReader, ZeroSizedDescriptorTakesTheScreenSize) {
    Gif g;
    g.Header().Screen(3, 2, 0x81).Table(4);
    // A 0 x 0 descriptor takes the 3 x 2 logical screen, so all six pixels are used.
    g.Descriptor(0, 0, 0, 0, 0).Pixels(2, {1, 1, 1, 2, 2, 2}).Trailer();
    auto image = Load(g.b);
    TGIFFrame* f = image->FrameAt(0);
    EXPECT_EQ(f->FrameWidth(), 3);
    EXPECT_EQ(f->FrameHeight(), 2);
}

TEST(GifReader, StructuralErrors) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {"unknown extension label", Gif().Header().Screen(1, 1, 0x80).Table(2).Raw({0x21, 0x2A, 0}).b,
         "Unrecognized extension block: 2A"},
        {"stray byte after the table", Gif().Header().Screen(1, 1, 0x80).Table(2).Raw({0x42, 0x3B}).b,
         "Stream read error"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(c.bytes), c.error) << c.name;
    // The same stray byte after a frame ends parsing and keeps the frame.
    Gif g = Simple();
    g.Raw({0x42}).Descriptor(0, 0, 2, 2, 0).Pixels(2, {3, 3, 3, 3}).Trailer();
    EXPECT_EQ(Load(g.b)->FrameCount(), 1);
}

TEST(GifReader, ShortDescriptorRaisesReadError) {
    Gif g;
    // A descriptor needs 9 bytes after 0x2C; three here and five below give only 8 before the
    // stream ends, which raises EReadError rather than EInvalidGraphicOperation.
    g.Header().Screen(2, 2, 0x81).Table(4).Raw({0x2C, 0, 0, 0});  // image descriptor cut after 3 bytes
    g.Raw({0, 0, 0, 0, 0});
    EXPECT_EQ(ErrorOf<EReadError>(g.b), "Stream read error");
}

TEST(GifReader, InterlacedRowOrder) {
    // Rows are stored in the order 0, 8, 16.. / 4, 12.. / 2, 6.. / 1, 3..; pixel value = stored position.
    struct {
        int height;
        std::vector<int> displayOfStored;  // display row of the n-th stored row
    } cases[] = {{1, {0}}, {3, {0, 2, 1}}, {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> stored;
        for (int i = 0; i < c.height; ++i) stored.push_back(static_cast<uint8_t>(i));
        Gif g;
        // Packed 0x83 gives a 16-entry table and code size 4, enough for the stored values up to
        // 9.
        g.Header().Screen(1, c.height, 0x83).Table(16);
        g.Descriptor(0, 0, 1, c.height, 0x40).Pixels(4, stored).Trailer();
        std::vector<int> got = Indices(Load(g.b)->FrameAt(0)->FrameBitmap());
        std::vector<int> expected(static_cast<size_t>(c.height));
        // Inverts the mapping: display row displayOfStored[i] must hold the value i it was stored
        // with.
        for (int i = 0; i < c.height; ++i) expected[static_cast<size_t>(c.displayOfStored[static_cast<size_t>(i)])] = i;
        EXPECT_EQ(got, expected) << c.height;
    }
}

// Hand-packed code streams, wrapped in one sub-block of a 4x1 frame with a 4-entry table.
std::vector<uint8_t> FrameWithCodes(const std::vector<std::pair<unsigned, unsigned>>& codes, int codeSize = 2) {
    // Packs each code least significant bit first, the GIF LZW bit order, flushing whole bytes as
    // they fill; {4, 3}, {5, 3} give 4 | 5 << 3 = 44, one byte 0x2C, flushed at the end.
    std::vector<uint8_t> data;
    uint64_t acc = 0;
    unsigned n = 0;
    for (auto [code, width] : codes) {
        acc |= static_cast<uint64_t>(code) << n;
        n += width;
        for (; n >= 8; n -= 8, acc >>= 8) data.push_back(static_cast<uint8_t>(acc));
    }
    if (n) data.push_back(static_cast<uint8_t>(acc));
    Gif g;
    // The code size byte is written directly rather than by the encoder, so values the reader must
    // refuse (1, 12) can be stored.
    g.Header().Screen(4, 1, 0x81).Table(4).Descriptor(0, 0, 4, 1, 0).Raw({codeSize});
    // All codes go into one sub-block, so the packed data must stay within 255 bytes.
    g.Raw({static_cast<int>(data.size())});
    g.b.insert(g.b.end(), data.begin(), data.end());
    return g.Raw({0}).Trailer().b;
}

TEST(GifReader, DamagedCodeStreams) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int> pixels;
        bool corrupt;
    } cases[] = {
        {"clear and end only", FrameWithCodes({{4, 3}, {5, 3}}), {0, 0, 0, 0}, false},
        {"code past the table stops", FrameWithCodes({{4, 3}, {1, 3}, {7, 3}, {2, 3}}), {1, 0, 0, 0}, true},
        {"too many pixels are ignored",
         FrameWithCodes({{4, 3}, {3, 3}, {6, 3}, {7, 3}, {1, 4}, {5, 4}}),
         {3, 3, 3, 3},
         false},
        {"code size 1 is refused", FrameWithCodes({{2, 2}, {1, 2}, {3, 2}}, 1), {0, 0, 0, 0}, true},
        {"code size 12 is refused", FrameWithCodes({{4096, 13}}, 12), {0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        auto image = Load(c.bytes);
        TGIFFrame* f = image->FrameAt(0);
        EXPECT_EQ(Indices(f->FrameBitmap()), c.pixels) << c.name;
        EXPECT_EQ(f->IsCorrupt, c.corrupt) << c.name;
    }
    // With corrupt data refused, the same kinds of damage raise their own messages; the global is
    // restored afterwards for the tests that follow.
    AcceptCorruptData = false;
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(FrameWithCodes({{4, 3}, {1, 3}, {7, 3}})),
              "GIF encoded data is corrupt");
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(FrameWithCodes({{2, 2}, {3, 2}}, 1)),
              "GIF code size not in range 2 to 9");
    AcceptCorruptData = true;
}

TEST(GifReader, HostileSizesAreRefusedBeforeAllocating) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"screen 65535 x 65535", Gif().Header().Screen(65535, 65535, 0x80).Table(2).Trailer().b,
         "GIF logical screen too large: 65535 x 65535 pixels (limit 67108864 pixels)"},
        {"frame 65535 x 2000",
         Gif().Header().Screen(1, 1, 0x80).Table(2).Descriptor(0, 0, 65535, 2000, 0).Raw({2, 1, 0x44, 0}).Trailer().b,
         "GIF frame too large: 65535 x 2000 pixels (limit 67108864 pixels)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(c.bytes), c.error) << c.name;

    // Many big frames in a small file exceed the budget for the file's size.
    Gif many;
    // Each 8000 x 8000 frame (64000000 pixels) is under the per-frame limit, but six of them in a
    // file of a few dozen bytes exceed the total allowed for that file size.
    many.Header().Screen(8000, 8000, 0x80).Table(2);
    for (int i = 0; i < 6; ++i) many.Descriptor(0, 0, 8000, 8000, 0).Raw({2, 1, 0x44, 0});
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(many.Trailer().b),
              "GIF frames too large in total for the size of the file");

    // A length prefix larger than the data fails without allocating it.
    std::vector<uint8_t> prefixed = {0xFF, 0xFF, 0xFF, 0x7F, 'G', 'I', 'F'};
    TReadOnlyMemoryStream s(prefixed.data(), static_cast<int64_t>(prefixed.size()));
    TGIFImage image;
    EXPECT_THROW(image.ReadLengthPrefixed(s), EReadError);
}

TEST(GifReader, TenThousandTinyFramesStayCheap) {
    Gif g;
    g.Header().Screen(1, 1, 0x80).Table(2);
    // Ten thousand frames load because only frame 0 is decoded during the load; frame 9999 is
    // decoded only when its bitmap is asked for below.
    for (int i = 0; i < 10000; ++i) g.Descriptor(0, 0, 1, 1, 0).Pixels(2, {1});
    auto image = Load(g.Trailer().b);
    ASSERT_EQ(image->FrameCount(), 10000);
    EXPECT_EQ(Indices(image->FrameAt(9999)->FrameBitmap()), (std::vector<int>{1}));
}

TEST(GifReader, LengthPrefixedForm) {
    std::vector<uint8_t> gif = Simple().Trailer().b;
    // The four-byte little-endian length; the Simple file is under 256 bytes, so the low byte
    // alone holds it.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(gif.size()), 0, 0, 0};
    bytes.insert(bytes.end(), gif.begin(), gif.end());
    bytes.push_back(0x99);  // whatever follows is not read
    TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TGIFImage image;
    image.ReadLengthPrefixed(s);
    EXPECT_EQ(image.FrameCount(), 1);
    // Reading stops exactly at the end of the counted GIF, leaving the stream on the extra 0x99
    // byte.
    EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()) - 1);
}

// ---- frame bitmaps

TEST(GifBitmap, BmpLayoutPerDepth) {
    struct {
        int width, height, tableBits;
        int bmpBits, stride, offset;
    } cases[] = {{354, 154, 8, 8, 356, 1078}, {10, 3, 1, 1, 4, 62}, {5, 2, 2, 4, 4, 118}, {3, 1, 5, 8, 4, 1078}};
    for (auto c : cases) {
        Gif g;
        g.Header().Screen(c.width, c.height, 0x80 | (c.tableBits - 1)).Table(1 << c.tableBits);
        std::vector<uint8_t> px(static_cast<size_t>(c.width * c.height));
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % (1u << c.tableBits));
        g.Descriptor(0, 0, c.width, c.height, 0).Pixels(std::max(2, c.tableBits), px).Trailer();
        auto image = Load(g.b);
        TGIFFrame* f = image->FrameAt(0);
        TMemoryStream bmp;
        BuildBitmapStream(*f, bmp);
        const std::vector<uint8_t>& d = bmp.Data();
        // Reads a little-endian 32-bit field of the BMP stream: file size at 2, pixel offset at
        // 10, image size at 34, with the bit count byte at 28.
        auto u32 = [&](size_t o) { return d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24; };
        EXPECT_EQ(d[0], 'B');
        EXPECT_EQ(u32(10), static_cast<unsigned>(c.offset)) << c.width;                       // pixel offset
        EXPECT_EQ(d[28], c.bmpBits) << c.width;                                               // bits per pixel
        EXPECT_EQ(u32(34), static_cast<unsigned>(c.stride * c.height)) << c.width;            // image size
        EXPECT_EQ(d.size(), static_cast<size_t>(c.offset + c.stride * c.height)) << c.width;  // file size
        EXPECT_EQ(u32(2), d.size());
        TBitmap* b = f->FrameBitmap();
        EXPECT_EQ(b->BitsPerPixel(), c.bmpBits);
        EXPECT_EQ(b->Stride(), c.stride);
        std::vector<int> expected(px.begin(), px.end());
        EXPECT_EQ(Indices(b), expected) << c.width;
        if (c.tableBits == 2) {
            // Four colours at 4 bits: entries 4..15 are grey 128.
            for (int i = 4; i < 16; ++i) EXPECT_EQ(u32(54 + 4 * static_cast<size_t>(i)), 0x80808080u) << i;
            EXPECT_EQ(b->Palette()[3], (TPaletteEntry{30, 31, 32}));
        }
    }
}

TEST(GifBitmap, NoColourTableAnywhere) {
    Gif g;
    // Packed 0x00 means no global table and the descriptor has no local one, so the frame has no
    // colours at all.
    g.Header().Screen(2, 2, 0x00).Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
    EXPECT_EQ(ErrorOf<EInvalidGraphicOperation>(g.b), "Wrong number of colors; must be a power of 2");
    TGIFImage image;
    TReadOnlyMemoryStream s(g.b.data(), static_cast<int64_t>(g.b.size()));
    // The false skips building frame 0's bitmap, so the frame survives the parse and the colour
    // error appears only when the bitmap is asked for.
    image.ParseGif(static_cast<int64_t>(g.b.size()), s, false);  // without building frame 0
    ASSERT_EQ(image.FrameCount(), 1);
    EXPECT_THROW(image.FrameAt(0)->FrameBitmap(), EInvalidGraphicOperation);
}

TEST(GifBitmap, DecodedOnceAndProgressOnlyWhenListening) {
    Gif g = Simple();
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {3, 2, 1, 0}).Trailer();
    auto image = Load(g.b);
    int starts = 0, ends = 0;
    // The handler is set after the load, so the load's own decode of frame 0 is not counted; only
    // the on-demand decode of frame 1 below is.
    image->OnProgress = [&](TObject*, TProgressStage st, uint8_t pct, const std::string&) {
        if (st == TProgressStage::psStarting) ++starts;
        if (st == TProgressStage::psEnding) {
            ++ends;
            EXPECT_EQ(pct, 100);
        }
    };
    TGIFFrame* f = image->FrameAt(1);
    EXPECT_EQ(f->CachedBitmap, nullptr);
    // Frame 1 is not decoded by the load; asking its width decodes it, and a later FrameBitmap
    // returns the same cached bitmap without a second decode or second progress run.
    EXPECT_EQ(f->FrameWidth(), 2);  // asking for the size decodes
    TBitmap* first = f->FrameBitmap();
    EXPECT_EQ(f->FrameBitmap(), first);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
}

// An area that was not zeroed ends up exactly as a zeroed one: row padding,
// the part-filled last byte of packed rows and the pixels a damaged stream
// leaves undecoded become 0, at every depth, in both row orders and with or
// without a progress listener. The packed rows are wider than the 32 indices
// packed at a time.
TEST(GifBitmap, UnzeroedAreaIsWrittenWhole) {
    const int height = 11;
    struct {
        int bits, tableBits, width;
        size_t stride;
    } depths[] = {
        {8, 8, 5, 8},    // three padding bytes per row
        {4, 4, 37, 20},  // 18.5 bytes of pixels, then padding
        {1, 1, 45, 8},   // 5.6 bytes of pixels, then padding
    };
    for (const auto& d : depths) {
        const int colors = 1 << d.tableBits;
        std::vector<uint8_t> px(static_cast<size_t>(d.width * height));
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<uint8_t>(d.bits == 8 ? i % 200 + 1 : (i * 5 + 1) % static_cast<size_t>(colors));
        for (bool interlaced : {false, true}) {
            Gif g;
            g.Header().Screen(d.width, height, 0x80 | (d.tableBits - 1)).Table(colors);
            g.Descriptor(0, 0, d.width, height, interlaced ? 0x40 : 0).Pixels(std::max(2, d.tableBits), px).Trailer();
            auto image = Load(g.b);
            // The reader's stored code stream for frame 0 is the input, starting with its code
            // size byte.
            const std::vector<uint8_t> full = image->FrameAt(0)->CodeStream()->Data();
            struct {
                const char* name;
                std::vector<uint8_t> codes;
            } cases[] = {
                {"whole", full},
                {"cut short",
                 std::vector<uint8_t>(full.begin(), full.begin() + static_cast<ptrdiff_t>(full.size() / 2))},
                {"bad code size", full},
            };
            // Setting the first byte, the code size, to 1 makes the stream refused, so the whole
            // area must come out as zeros.
            cases[2].codes[0] = 1;
            for (const auto& c : cases) {
                for (bool listening : {false, true}) {
                    image->OnProgress = nullptr;
                    if (listening) image->OnProgress = [](TObject*, TProgressStage, uint8_t, const std::string&) {};
                    TMemoryStream codes;
                    codes.Data() = c.codes;
                    // The same stream is decoded into a zero-filled buffer and, with the trailing
                    // false, into one filled with 0xAA; both must end byte for byte equal.
                    std::vector<uint8_t> zeroed(d.stride * height, 0), dirty(d.stride * height, 0xAA);
                    DecodeFrame(codes, d.width, height, d.bits, interlaced, d.tableBits, true, zeroed.data(),
                                image.get());
                    DecodeFrame(codes, d.width, height, d.bits, interlaced, d.tableBits, true, dirty.data(),
                                image.get(), false);
                    EXPECT_EQ(dirty, zeroed) << d.bits << " bits, " << c.name << (interlaced ? ", interlaced" : "")
                                             << (listening ? ", listening" : "");
                    // Only the whole stream checks that the last row's first byte is non-zero, so
                    // an area merely zero-filled would not pass as decoded.
                    if (c.name == std::string("whole")) {
                        EXPECT_NE(zeroed[d.stride * (height - 1)], 0) << "decoded";
                    }
                }
            }
        }
    }
}

// Packed frames keep every index, whatever the width: below, at and past the
// runs of 8 and 32 indices packed at a time, plain and interlaced.
TEST(GifBitmap, PackedRowsOfEveryWidth) {
    for (int tableBits : {1, 3}) {
        const int colors = 1 << tableBits;
        for (int width : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100}) {
            for (bool interlaced : {false, true}) {
                const int height = 9;
                std::vector<uint8_t> px(static_cast<size_t>(width * height));
                // Mixing i * 7 and i / 3 keeps neighbouring indices different, so a misplaced
                // index within a packed byte changes the result.
                for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7 + i / 3) % colors);
                // An interlaced frame's rows are stored pass by pass.
                std::vector<uint8_t> stored;
                // Start row and step of each interlace pass; a plain frame takes the first entry
                // with step 1 and stops, so stored equals px.
                const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
                for (const auto& pass : passes) {
                    for (int y = pass[0]; y < height; y += interlaced ? pass[1] : 1)
                        stored.insert(stored.end(), px.begin() + y * width, px.begin() + (y + 1) * width);
                    if (!interlaced) break;
                }
                Gif g;
                g.Header().Screen(width, height, 0x80 | (tableBits - 1)).Table(colors);
                g.Descriptor(0, 0, width, height, interlaced ? 0x40 : 0)
                    .Pixels(std::max(2, tableBits), stored)
                    .Trailer();
                auto image = Load(g.b);
                TBitmap* b = image->FrameAt(0)->FrameBitmap();
                // One table bit gives a 1-bit bitmap; three bits (8 colours) are held at 4 bits
                // per pixel.
                ASSERT_EQ(b->BitsPerPixel(), tableBits == 1 ? 1 : 4);
                EXPECT_EQ(Indices(b), std::vector<int>(px.begin(), px.end()))
                    << tableBits << " table bits, width " << width << (interlaced ? ", interlaced" : "");
            }
        }
    }
}

// ---- model

TEST(GifModel, NewImage) {
    TGIFImage image;
    EXPECT_EQ(image.FrameCount(), 0);
    // A new image has no active frame (-1), loop count 1, version 0 and reports transparency;
    // SetWidth and FrameAt(0) raise instead of acting on a missing frame.
    EXPECT_EQ(image.ActiveIndex, -1);
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.LogicalWidth(), 0);
    EXPECT_EQ(image.ActivePalette(), nullptr);
    EXPECT_EQ(image.LoopCount, 1);
    EXPECT_EQ(image.GifVersion, 0);
    EXPECT_TRUE(image.Transparent());
    EXPECT_THROW(image.SetWidth(5), EInvalidGraphicOperation);
    EXPECT_THROW(image.FrameAt(0), EListError);
}

TEST(GifModel, ActiveBitmapOnEmptyImageAppendsOneEmptyFrame) {
    TGIFImage image;
    // Asking for the active bitmap of an empty image appends one empty frame and makes it active
    // rather than returning null.
    TBitmap* b = image.ActiveBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->IsEmpty());
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.ActiveIndex, 0);
}

TEST(GifModel, AppendFrameVersionsAndLogicalSize) {
    TGIFImage image;
    TBitmap a(3, 2, pf8bit), b(5, 1, pf8bit);
    EXPECT_EQ(image.AppendFrame(&a), 0);
    // The version rises from 1 to 2 when the second frame is appended, and each append makes the
    // new frame active.
    EXPECT_EQ(image.GifVersion, 1);
    EXPECT_EQ(image.AppendFrame(&b), 1);
    EXPECT_EQ(image.GifVersion, 2);
    EXPECT_EQ(image.ActiveIndex, 1);
    image.FrameAt(1)->ImageTop = 4;
    // The logical size covers every frame's offset plus size: width max(3, 5) = 5, height max(2, 4
    // + 1) = 5.
    image.RecalcLogicalSize();
    EXPECT_EQ(image.LogicalWidth(), 5);
    EXPECT_EQ(image.LogicalHeight(), 5);
}

TEST(GifModel, CopiesShareDataAndReferenceCounts) {
    auto original = Load(Simple().Trailer().b);
    TGIFData* data = original->SharedData();
    TGIFItem* item = original->FrameAt(0)->SharedItem;
    const int64_t codeSize = item->CodeStream->Size();
    {
        TGIFImage copy;
        // CopyFrom shares the image data and each frame's item with the original, raising both
        // reference counts to 2; ClearImage drops them to 1, and so does the copy's destruction at
        // the closing brace.
        copy.CopyFrom(original.get());
        EXPECT_TRUE(copy.SameData(original.get()));
        EXPECT_EQ(data->RefCount(), 2);
        EXPECT_EQ(copy.FrameAt(0)->SharedItem, item);
        EXPECT_EQ(item->RefCount(), 2);
        copy.ClearImage();
        EXPECT_EQ(data->RefCount(), 1);
        EXPECT_EQ(item->RefCount(), 1);
        copy.CopyFrom(original.get());
    }
    EXPECT_EQ(data->RefCount(), 1);
    EXPECT_EQ(item->RefCount(), 1);
    // After the copies are gone the original's code stream and pixels are intact.
    EXPECT_EQ(original->FrameAt(0)->CodeStream()->Size(), codeSize);
    EXPECT_EQ(Indices(original->FrameAt(0)->FrameBitmap()), (std::vector<int>{0, 1, 2, 3}));
}

TEST(GifModel, HasLocalColorsOnFrameCopies) {
    auto original = Load(Simple().Trailer().b);
    ASSERT_FALSE(original->FrameAt(0)->HasLocalColors);
    TGIFImage fromFrame;
    // Copying a single frame gives the new frame local colours while the new image gets a 4-entry
    // global table and version 1; copying the whole image keeps the frame on the global table.
    fromFrame.CopyFrom(original->FrameAt(0));
    EXPECT_TRUE(fromFrame.FrameAt(0)->HasLocalColors);
    EXPECT_EQ(fromFrame.SharedData()->GlobalColors.Count, 4);
    EXPECT_EQ(fromFrame.GifVersion, 1);
    TGIFImage whole;
    whole.CopyFrom(original.get());
    EXPECT_FALSE(whole.FrameAt(0)->HasLocalColors);
}

TEST(GifModel, HasTransparencyFollowsTheFlag) {
    Gif g;
    g.Header().Screen(2, 2, 0x81).Table(4).Gce(0x01, 0, 3);
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
    auto image = Load(g.b);
    EXPECT_TRUE(image->HasTransparency());
    // SetTransparent(false) switches transparency off for the image although the frame's GCE still
    // names index 3.
    image->SetTransparent(false);
    EXPECT_FALSE(image->HasTransparency());
}

TEST(GifModel, CopyToBitmapCarriesTransparency) {
    Gif g;
    g.Header().Screen(2, 2, 0x81).Table(4).Gce(0x01, 0, 3);
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
    auto image = Load(g.b);
    TBitmap bmp;
    bmp.CopyFrom(image.get());
    EXPECT_EQ(bmp.Width(), 2);
    EXPECT_TRUE(bmp.Transparent());
    // The bitmap copy carries transparency with table entry 3's colour, (30, 31, 32).
    EXPECT_EQ(bmp.TransparentColor(), RGBColor(30, 31, 32));
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// A 2x2 frame whose index 3 is transparent, drawn 1:1 and stretched 2x onto a
// white canvas: keyed pixels leave the canvas white.
TEST(GifModel, DrawFrameKeysOnTheTransparentColour) {
    Gif g;
    g.Header().Screen(2, 2, 0x81).Table(4).Gce(0x01, 0, 3);
    g.Descriptor(0, 0, 2, 2, 0).Pixels(2, {0, 1, 2, 3}).Trailer();
    auto image = Load(g.b);
    TGIFFrame* f = image->FrameAt(0);
    for (int scale : {1, 2}) {
        TBitmap canvas(2 * scale, 2 * scale, pf32bit);
        canvas.Canvas().Brush.Color = clWhite;
        canvas.Canvas().FillRect(Rect(0, 0, 2 * scale, 2 * scale));
        f->DrawFrame(canvas.Canvas(), Rect(0, 0, 2 * scale, 2 * scale), true);
        for (int y = 0; y < 2 * scale; ++y)
            for (int x = 0; x < 2 * scale; ++x) {
                // Maps the canvas pixel back to its source index by integer division: at scale 2,
                // pixel (3, 2) comes from row 1, column 1, index 3.
                int index = (y / scale) * 2 + x / scale;
                TColor expected = index == 3 ? clWhite : RGBColor(index * 10, index * 10 + 1, index * 10 + 2);
                EXPECT_EQ(canvas.Canvas().Pixel(x, y), expected) << scale << " " << x << "," << y;
            }
        // Without transparency every pixel is copied.
        f->DrawFrame(canvas.Canvas(), Rect(0, 0, 2 * scale, 2 * scale), false);
        EXPECT_EQ(canvas.Canvas().Pixel(2 * scale - 1, 2 * scale - 1), RGBColor(30, 31, 32));
    }
    // DrawActive draws the current frame with the image's transparency.
    TBitmap canvas(2, 2, pf32bit);
    canvas.Canvas().Brush.Color = clWhite;
    canvas.Canvas().FillRect(Rect(0, 0, 2, 2));
    // StretchDraw of the image itself draws the active frame with the image's transparency, so
    // index 3 at (1, 1) leaves the white fill.
    canvas.Canvas().StretchDraw(Rect(0, 0, 2, 2), image.get());
    EXPECT_EQ(canvas.Canvas().Pixel(1, 1), clWhite);
    EXPECT_EQ(canvas.Canvas().Pixel(0, 0), RGBColor(0, 1, 2));
}

// Crash-only replay of the inputs the fuzzer found interesting: what they decode
// to is not checked, only that each one loads (fully or in part) or is refused
// with the codec's own errors, and that drawing its frames does the same.
// Any other exception (a bounds check of the standard library, a failed
// allocation, ...) means a fault the codec did not catch, and fails.
TEST(GifReader, CrashOnlyFuzzCorpusReplayLoadsOrRaisesCodecErrors) {
    const std::string dir = std::string(VEXAMO_SOURCE_DIR) + "/fuzz/corpus/gif_read";
    // A missing corpus directory fails here instead of skipping.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;  // part of the source tree, never optional
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<uint8_t> bytes = test::ReadBytes(entry.path().string());
        TGIFImage image;
        try {
            TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
            // The stream and the load sit inside the try so that read errors during construction
            // or parsing fall to the catches below.
            image.LoadGifStream(s);
        } catch (const EInvalidGraphicOperation&) {
        } catch (const EReadError&) {
        } catch (const std::exception& e) {
            // Only the codec's two exception types are accepted silently; any other std::exception
            // is recorded as a failure and the loop goes on to the next file.
            ADD_FAILURE() << "load raised a foreign error: " << e.what();
        }
        TBitmap canvas(8, 8, pf32bit);
        // Frames are drawn even after a failed load, since a load may keep the frames it read
        // before the error.
        for (int i = 0; i < image.FrameCount(); ++i) {
            try {
                image.FrameAt(i)->DrawFrame(canvas.Canvas(), Rect(0, 0, 8, 8), true);
            } catch (const EInvalidGraphicOperation&) {
            } catch (const EReadError&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "frame " << i << " raised a foreign error: " << e.what();
            }
        }
        ++files;
    }
    // At least one corpus file must have been replayed, so an empty directory does not pass.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST(GifModel, RegisteredAsPictureFormatAndClipboardFormat) {
    auto entry = TPicture::FindFileFormat("GIF");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Description, "CompuServe GIF Image");
    // Create must produce a TGIFImage, so loading a picture by the "GIF" format entry uses this
    // codec.
    auto graphic = entry->Create();
    EXPECT_NE(dynamic_cast<TGIFImage*>(graphic.get()), nullptr);
    EXPECT_EQ(ClipboardFormatName(GifClipboardFormat()), "GIF Image");
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(GifClipboardFormat()));
}

}  // namespace
}  // namespace vex
