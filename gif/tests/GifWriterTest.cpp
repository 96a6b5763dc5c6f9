// GIF writer: exact bytes of hand-built files written back, the screen
// descriptor, looping, extensions and comments, bitmap frames encoded (checked
// with giflib), failures that leave the destination untouched, and the
// length-prefixed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "gif/GifImage.h"
#include "gif/LzwEncoder.h"
#include "gif/tests/GiflibOracle.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "testing/TempDir.h"

using namespace vex;

namespace {

using Bytes = std::vector<uint8_t>;

// Each int is cut to its low byte by the cast, so callers can pass width >> 8 or a packed field
// without masking it first.
void Append(Bytes& v, std::initializer_list<int> bytes) {
    for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
}
void Append(Bytes& v, const Bytes& more) {
    v.insert(v.end(), more.begin(), more.end());
}
void Append(Bytes& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
}

// Header and logical screen descriptor; a global table of 2^bits entries (entry
// i = i, i, i) when bits > 0.
Bytes Header(const char* version, int width, int height, int bits) {
    // The 6-byte signature plus the 7-byte screen descriptor come to 13 bytes, which is where
    // FirstImage and the tests that index out[10] expect the global table to begin.
    Bytes v;
    Append(v, std::string("GIF") + version);
    // Width and height are little-endian; a width of 400 is written as 0x90, 0x01.
    Append(v, {width & 0xFF, width >> 8, height & 0xFF, height >> 8});
    if (bits > 0) {
        // For bits = 8 the packed byte is 0x80 | 0x70 | 7 = 0xF7: a 256-entry table (768 bytes)
        // with colour resolution 8. For bits = 1 it is 0x80: two entries.
        Append(v, {0x80 | (bits - 1) << 4 | (bits - 1), 0, 0});  // table, resolution = size, bg 0, aspect 0
        for (int i = 0; i < (1 << bits); ++i) Append(v, {i, i, i});
    } else {
        Append(v, {0, 0, 0});
    }
    return v;
}

// Image descriptor without local table, then the LZW data of the indices.
Bytes Image(int left, int top, int width, int height, const Bytes& indices, int codeSize) {
    Bytes v;
    // The packed byte 0x00 means no local table and no interlacing, so the frame uses the global
    // table.
    Append(v, {0x2C, left & 0xFF, left >> 8, top & 0xFF, top >> 8, width & 0xFF, width >> 8, height & 0xFF, height >> 8,
               0x00});
    // The LZW data is appended as the files carry it: code size byte, sub-blocks and a zero
    // terminator. The cut-short test drops that last byte, and the byte-for-byte test compares it
    // with the writer's output.
    Append(v, LzwEncode(indices.data(), indices.size(), codeSize));
    return v;
}

// Application extension with block size 11 and "NETSCAPE2.0", then a 3-byte sub-block: 0x01
// followed by a little-endian loop count of 0, which means loop forever. A zero terminator ends
// it.
const Bytes kLoopForever = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                            'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};

std::unique_ptr<TGIFImage> Load(const Bytes& file) {
    // Load errors propagate; callers that expect a refusal catch them around this call.
    auto img = std::make_unique<TGIFImage>();
    TMemoryStream ms(file);
    img->LoadGifStream(ms);
    return img;
}

Bytes Save(TGIFImage& img) {
    // Starts from an empty stream so the returned bytes are exactly what one save wrote.
    TMemoryStream ms;
    img.SaveGifStream(ms);
    return ms.Data();
}

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Offset of the first image descriptor that follows the global table.
size_t FirstImage(const Bytes& f) {
    // Skips the header and screen descriptor; the table size is 3 << (N + 1) for size field N.
    // With 0xF7 that is 3 << 8 = 768, so pos becomes 781.
    size_t pos = 13;
    if (f[10] & 0x80) pos += size_t(3) << ((f[10] & 7) + 1);
    // Each extension is 0x21 and a label (the += 2), then sub-blocks led by their length, until a
    // zero-length block (the ++pos).
    while (pos < f.size() && f[pos] == 0x21) {  // skip extensions
        pos += 2;
        while (f[pos] != 0) pos += f[pos] + 1u;
        ++pos;
    }
    return pos;
}

// A palettized bitmap whose pixel (x, y) has index (x + 3 y) mod 2^bits and whose
// palette entry i is (i, 255 - i, 7).
std::unique_ptr<TBitmap> IndexedBitmap(int w, int h, TPixelFormat format) {
    // The index depth follows the format: pf1bit gives 1 bit, pf4bit gives 4, anything else 8.
    int bits = format == pf1bit ? 1 : format == pf4bit ? 4 : 8;
    auto bmp = std::make_unique<TBitmap>(w, h, format);
    TPalette pal;
    // 2^bits palette entries, so every index the pattern below produces has a colour.
    for (int i = 0; i < (1 << bits); ++i) pal.push_back(TPaletteEntry{uint8_t(i), uint8_t(255 - i), 7});
    bmp->SetPalette(pal);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pattern shifts by 3 per row so rows differ. For 1-bit pixels (x + 3y) % 2
            // alternates, and each row starts with the opposite value of the row above.
            int v = (x + 3 * y) % (1 << bits);
            uint8_t* row = bmp->ScanLine(y);
            if (bits == 8)
                row[x] = uint8_t(v);
            else if (bits == 4)
                row[x / 2] = uint8_t(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | v << 4);
            else
                row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> (x % 8))) | v << (7 - x % 8));
        }
    return bmp;
}

vex::testing::TGiflibImage GiflibRead(const Bytes& file) {
    vex::testing::TGiflibImage out;
    std::string error;
    // A non-fatal check, so a decode failure is reported and the partial result still comes back.
    // The callers' ASSERTs on frame counts then stop the test.
    EXPECT_TRUE(vex::testing::GiflibDecodeFile(file, out, error)) << error;
    return out;
}

}  // namespace

TEST(GifWriter, CanonicalFilesAreWrittenBackByteForByte) {
    // Two 2x2 frames, 256-colour global table, loop forever: nothing in it that
    // the writer would change, so the output equals the input.
    Bytes twoFrames = Header("89a", 2, 2, 8);
    // The loop extension is placed before the first frame, as the writer places it for more than
    // one frame.
    Append(twoFrames, kLoopForever);
    Append(twoFrames, Image(0, 0, 2, 2, {1, 2, 3, 4}, 8));
    Append(twoFrames, Image(0, 0, 2, 2, {4, 3, 2, 1}, 8));
    Append(twoFrames, {0x3B});

    // 87a, one frame with a 4-entry local table (packed 0x81) and no global one.
    Bytes local = Header("87a", 3, 1, 0);
    // Packed 0x81 sets the local-table flag with size field 1, giving four entries: red, green,
    // blue and (1, 2, 3). The 0x02 after them is the LZW code size.
    Append(local, {0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0x81, 255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3});
    // Code size 2 is the smallest GIF allows, even for a 4-entry table.
    Append(local, LzwEncode(Bytes{0, 1, 2}.data(), 3, 2));
    Append(local, {0x3B});

    // Graphic control (delay 3, transparent index 1, disposal 2) and a comment
    // before the frame, and an image comment at the end.
    Bytes extensions = Header("89a", 2, 1, 1);
    // The graphic control block has size 4. Its packed byte 0x09 is disposal 2 (2 << 2) plus the
    // transparent flag, then delay 3 in hundredths (little-endian), transparent index 1 and a
    // terminator.
    Append(extensions, {0x21, 0xF9, 4, 0x09, 3, 0, 1, 0});
    Append(extensions, {0x21, 0xFE, 2, 'h', 'i', 0});
    // Header bits = 1 gives a 2-entry global table, so indices 0 and 1 and code size 2.
    Append(extensions, Image(0, 0, 2, 1, {0, 1}, 2));
    Append(extensions, {0x21, 0xFE, 3, 'e', 'n', 'd', 0});
    Append(extensions, {0x3B});

    // Entries 1 and 3 of the table hold the same colour; the transparent index
    // names the second of them and stays so.
    Bytes twice = Header("89a", 2, 1, 0);
    // Header left the packed byte at 0; 0x91 turns on a table with resolution field 1 and size
    // field 1, whose 12 bytes follow.
    twice[10] = 0x91;  // 4-entry global table, resolution 2
    Append(twice, {9, 9, 9, 50, 60, 70, 1, 2, 3, 50, 60, 70});
    // Packed 0x01 sets only the transparent flag: no delay, no disposal, transparent index 3.
    Append(twice, {0x21, 0xF9, 4, 0x01, 0, 0, 3, 0});
    Append(twice, Image(0, 0, 2, 1, {3, 1}, 2));
    Append(twice, {0x3B});

    const std::pair<const char*, Bytes> cases[] = {{"two frames, loop 0", twoFrames},
                                                   {"local table only", local},
                                                   {"extensions", extensions},
                                                   {"transparent colour held twice", twice}};
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        auto img = Load(file);
        // Equality over the whole byte sequence covers the header, every extension, the LZW data
        // and the trailer.
        EXPECT_EQ(Save(*img), file);
    }
}

TEST(GifWriter, LoopingExtensionOnlyWithMoreThanOneFrame) {
    Bytes file = Header("89a", 2, 1, 1);
    Append(file, kLoopForever);
    Append(file, Image(0, 0, 2, 1, {0, 1}, 2));
    Append(file, {0x3B});
    auto img = Load(file);
    ASSERT_TRUE(img->HasLoopExtension);
    Bytes out = Save(*img);
    // With one frame the loaded loop flag is not written, which matches the round-trip rule
    // HasLoopExtension && FrameCount() > 1.
    EXPECT_FALSE(Contains(out, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E'}));

    // A second frame made from the first frame's decoded bitmap brings the count to two, so the
    // loop block must now appear.
    img->AppendFrame(img->FrameAt(0)->FrameBitmap());
    img->LoopCount = 1000;
    out = Save(*img);
    // A loop count of 1000 = 0x03E8, written little-endian as E8 03 after the sub-block id 0x01.
    EXPECT_TRUE(Contains(out, {'2', '.', '0', 0x03, 0x01, 0xE8, 0x03, 0x00}));
}

TEST(GifWriter, LogicalScreenIsRecalculatedFromTheFrames) {
    Bytes file = Header("89a", 400, 300, 1);
    Bytes indices(100 * 100, 1);
    Append(file, Image(0, 0, 100, 100, indices, 2));
    Append(file, {0x3B});
    auto img = Load(file);
    Bytes out = Save(*img);
    // Bytes 6 to 9 are the screen width and height. The 400 x 300 screen that was read is replaced
    // by the 100 x 100 that the only frame covers.
    EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 10), (Bytes{100, 0, 100, 0}));

    // A frame at (10, 5) widens the screen to cover it.
    img->FrameAt(0)->ImageLeft = 10;
    img->FrameAt(0)->ImageTop = 5;
    out = Save(*img);
    // The screen is right and bottom extents: 10 + 100 = 110 wide and 5 + 100 = 105 high.
    EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 10), (Bytes{110, 0, 105, 0}));
}

TEST(GifWriter, BitmapFramesGetCodeSizeOfTheirDepthAndDecodeWithGiflib) {
    struct Case {
        TPixelFormat format;
        int codeSize;
    };
    // A 1-bit frame still gets code size 2, the GIF minimum; 4- and 8-bit frames get their own
    // depth.
    for (const Case& c : {Case{pf1bit, 2}, Case{pf4bit, 4}, Case{pf8bit, 8}}) {
        SCOPED_TRACE(c.codeSize);
        auto bmp = IndexedBitmap(37, 11, c.format);
        TGIFImage img;
        img.AppendFrame(bmp.get());
        Bytes out = Save(img);
        size_t at = FirstImage(out);
        ASSERT_EQ(out.at(at), 0x2C);
        // at + 9 is the image descriptor's packed byte and at + 10 the LZW code size byte right
        // after it.
        EXPECT_EQ(out.at(at + 9), 0) << "no local table: the frame supplied the global one";
        EXPECT_EQ(out.at(at + 10), c.codeSize);
        // The size field is depth minus one: 0 for the two entries of a 1-bit table, 3 for 16
        // entries, 7 for 256.
        EXPECT_EQ(out[10] & 7, c.codeSize == 2 ? 0 : c.codeSize - 1);  // global table size field
        auto g = GiflibRead(out);
        ASSERT_EQ(g.Frames.size(), 1u);
        ASSERT_EQ(g.Frames[0].Width, 37);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(g.Frames[0].Pixels[size_t(y * 37 + x)], bmp->PixelIndex(x, y)) << x << "," << y;
    }
}

TEST(GifWriter, FirstBitmapFrameSuppliesTheGlobalTableLaterOnesWriteLocalTables) {
    auto bmp = IndexedBitmap(5, 4, pf8bit);
    TGIFImage img;
    img.AppendFrame(bmp.get());
    img.AppendFrame(bmp.get());
    Bytes out = Save(img);
    // 0xF7: a global table, colour resolution 8 and 256 entries, taken from the first frame's
    // palette.
    EXPECT_EQ(out[10], 0x80 | 7 << 4 | 7);
    EXPECT_EQ(img.SharedData()->GlobalColors.Count, 256);
    EXPECT_FALSE(img.FrameAt(0)->HasLocalColors);
    EXPECT_TRUE(img.FrameAt(1)->HasLocalColors);
    auto g = GiflibRead(out);
    ASSERT_EQ(g.Frames.size(), 2u);
    EXPECT_EQ(g.Frames[0].LocalColors, 0);
    EXPECT_EQ(g.Frames[1].LocalColors, 256);
    // Both frames come from one bitmap, so the indices match even though the second frame is read
    // through its own local table.
    EXPECT_EQ(g.Frames[0].Pixels, g.Frames[1].Pixels);
    EXPECT_EQ(g.Version, "89a");  // two frames
}

TEST(GifWriter, TrueColourBitmapIsReducedOrTurnedGrey) {
    TBitmap bmp(6, 2, pf32bit);
    const TColor colours[] = {clRed, clLime, clBlue, clWhite, clBlack, clYellow};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) bmp.Canvas().SetPixel(x, y, colours[(x + y) % 6]);
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grayscale" : "histogram");
        TGIFImage img;
        img.AppendFrame(&bmp);
        img.FrameAt(0)->UseGrayscale = grey;
        auto g = GiflibRead(Save(img));
        ASSERT_EQ(g.Frames.size(), 1u);
        const TGIFColorList& table = img.SharedData()->GlobalColors;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x) {
                TColor c = colours[(x + y) % 6];
                int index = g.Frames[0].Pixels[size_t(y * 6 + x)];
                // The grey level weights 77, 150 and 29 sum to 256, so >> 8 maps white to 255. Red
                // gives 255 * 77 >> 8 = 76.
                uint8_t level = uint8_t((GetRValue(c) * 77 + GetGValue(c) * 150 + GetBValue(c) * 29) >> 8);
                // In histogram mode the six distinct colours fit in the table, so each pixel's
                // entry must be its exact colour.
                EXPECT_EQ(table.Color(index), grey ? RGBColor(level, level, level) : c);
            }
    }
}

TEST(GifWriter, GraphicControlExtensionFollowsTheFrame) {
    auto bmp = IndexedBitmap(4, 4, pf8bit);
    struct Case {
        const char* name;
        uint16_t delayMs;
        TColor transparent;
        uint8_t disposal;
        Bytes expected;  // the graphic control block, or empty for none
    };
    const Case cases[] = {
        {"nothing set: no block", 0, clNone, 0, {}},
        {"delay 205 ms -> 20", 205, clNone, 0, {0x21, 0xF9, 4, 0x00, 20, 0, 0, 0}},
        // palette entry 3 is (3, 252, 7)
        {"transparent colour of entry 3", 0, RGBColor(3, 252, 7), 0, {0x21, 0xF9, 4, 0x01, 0, 0, 3, 0}},
        {"colour not in the table", 0, RGBColor(1, 1, 1), 2, {0x21, 0xF9, 4, 0x08, 0, 0, 0, 0}},
        {"disposal 3 and a long delay", 65535, clNone, 3, {0x21, 0xF9, 4, 0x0C, 0x99, 0x19, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage img;
        img.AppendFrame(bmp.get());
        TGIFFrame* f = img.FrameAt(0);
        f->DelayMs = c.delayMs;
        f->TransparentColor = c.transparent;
        f->Disposal = c.disposal;
        Bytes out = Save(img);
        // 13 bytes of header and descriptor plus the 768-byte global table from the 8-bit palette.
        // A single frame gets no loop block, so the frame's first block starts here.
        size_t at = 13 + 768;
        if (c.expected.empty()) {
            EXPECT_EQ(out[at], 0x2C);
            // Without any extension the file stays 87a; GifVersion 1 goes with the "87a" signature
            // checked next.
            EXPECT_EQ(img.GifVersion, 1);
            EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 6), (Bytes{'8', '7', 'a'}));
        } else {
            // 205 ms becomes 20 hundredths by truncation. 65535 ms becomes 6553 = 0x1999, written
            // as 0x99 0x19. Disposal 3 is 3 << 2 = 0x0C. A colour missing from the table sets no
            // transparent flag, leaving 0x08 for disposal 2.
            EXPECT_EQ(Bytes(out.begin() + long(at), out.begin() + long(at + 8)), c.expected);
            EXPECT_EQ(out[at + 8], 0x2C);
            EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 6), (Bytes{'8', '9', 'a'}));
        }
    }
}

TEST(GifWriter, CommentsAreCutAt255BytesAndEmptyLinesSkipped) {
    auto bmp = IndexedBitmap(2, 2, pf8bit);
    TGIFImage img;
    img.AppendFrame(bmp.get());
    TStringList lines;
    lines.Add(std::string(300, 'x'));
    lines.Add("");
    lines.Add("ok");
    img.FrameAt(0)->SetComment(lines);
    img.SharedData()->ImageComment.Add("");
    img.SharedData()->ImageComment.Add("end");
    Bytes out = Save(img);

    Bytes frameComment = {0x21, 0xFE, 255};
    Append(frameComment, std::string(255, 'x'));
    // The 300-byte line is cut to one 255-byte sub-block and the empty line is left out. The
    // terminator is followed by 0x2C, so the frame comment is written just before its image
    // descriptor.
    Append(frameComment, {2, 'o', 'k', 0, 0x2C});
    EXPECT_TRUE(Contains(out, frameComment));
    Bytes tail = {0x21, 0xFE, 3, 'e', 'n', 'd', 0, 0x3B};
    // The image comment comes after the last frame, just before the 0x3B trailer, and its empty
    // first line is skipped.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.end() - long(tail.size())));

    // A comment extension without lines is dropped.
    img.FrameAt(0)->SetComment(TStringList());
    out = Save(img);
    EXPECT_FALSE(Contains(out, Bytes{0x21, 0xFE, 255}));
    // Saving removes the now empty comment extension from the frame itself, not only from the
    // output.
    EXPECT_EQ(img.FrameAt(0)->ExtensionList->size(), 0u);
}

TEST(GifWriter, ImageCommentMakesAn87aFile89a) {
    Bytes file = Header("87a", 2, 1, 1);
    Append(file, Image(0, 0, 2, 1, {1, 0}, 2));
    Append(file, {0x3B});
    auto img = Load(file);
    ASSERT_EQ(img->GifVersion, 1);
    // An unchanged 87a file is written back byte for byte, signature included.
    EXPECT_EQ(Save(*img), file);
    img->SharedData()->ImageComment.Add("made here");
    Bytes out = Save(*img);
    // A comment extension is a GIF 89a feature, so an image comment raises the written version.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(GifWriter, CodeStreamCutShortInTheSourceGetsItsTerminator) {
    Bytes full = Image(0, 0, 20, 1, Bytes(20, 1), 2);
    // Drop the terminator and keep the blocks: the reader keeps what it has.
    Bytes file = Header("89a", 20, 1, 1);
    // Without its zero terminator and without a trailer the data simply ends, and the reader still
    // keeps the frame.
    Append(file, Bytes(full.begin(), full.end() - 1));
    auto img = Load(file);
    ASSERT_EQ(img->FrameCount(), 1);
    Bytes out = Save(*img);
    Bytes expected = Header("89a", 20, 1, 1);
    // The expected output is the uncut image block with its terminator restored, followed by the
    // trailer.
    Append(expected, full);
    Append(expected, {0x3B});
    EXPECT_EQ(out, expected);
}

TEST(GifWriter, FailuresLeaveTheDestinationUntouched) {
    struct Case {
        const char* name;
        std::function<void(TGIFImage&)> setup;
    };
    const Case cases[] = {
        {"no frames", [](TGIFImage&) {}},
        {"second frame without data",
         [](TGIFImage& img) {
             auto bmp = IndexedBitmap(2, 2, pf8bit);
             img.AppendFrame(bmp.get());
             TBitmap empty;
             img.AppendFrame(&empty);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage img;
        c.setup(img);
        // The position is set to the end of three existing bytes, so any byte the save wrote would
        // show up as growth.
        TMemoryStream dest(Bytes{1, 2, 3});
        dest.SetPosition(3);
        try {
            img.SaveGifStream(dest);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), "No GIF Data to write");
        }
        EXPECT_EQ(dest.Data(), (Bytes{1, 2, 3}));
        // The length-prefixed form must fail before writing its length too, or a bare prefix would
        // be left behind.
        EXPECT_THROW(img.WriteLengthPrefixed(dest), EInvalidGraphicOperation);
        EXPECT_EQ(dest.Data(), (Bytes{1, 2, 3}));
    }

    // A file keeps its old content when the save fails.
    const test::TTempDir dir("gifwriter");
    const std::string path = dir / "keep.gif";
    // The file is given content first so a failed save can be seen not to truncate or replace it.
    WriteFileAtomic(path, "old", 3);
    TGIFImage img;
    EXPECT_THROW(img.SaveToFile(path), EInvalidGraphicOperation);
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'o', 'l', 'd'}));
    auto bmp = IndexedBitmap(3, 3, pf4bit);
    img.AppendFrame(bmp.get());
    // After a frame is added the same path is overwritten, and its content equals an in-memory
    // save of the same image.
    img.SaveToFile(path);
    EXPECT_EQ(ReadFileBytes(path), Save(img));
    DeleteFile(path);
}

TEST(GifWriter, AFileTheReaderWouldRefuseIsNotWritten) {
    // A frame far out on the screen: the recalculated screen is 9001 x 9001,
    // beyond the pixels the reader takes for a logical screen.
    Bytes file = Header("89a", 10, 10, 1);
    Append(file, Image(0, 0, 1, 1, {0}, 2));
    // This frame reaches 9000 + 1 = 9001 in both directions, and that is the screen the writer
    // would compute from the frames.
    Append(file, Image(9000, 9000, 1, 1, {1}, 2));
    Append(file, {0x3B});
    auto img = Load(file);
    ASSERT_EQ(img->FrameCount(), 2);
    TMemoryStream dest(Bytes{1, 2, 3});
    try {
        img->SaveGifStream(dest);
        ADD_FAILURE() << "written";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_STREQ(e.what(), "GIF logical screen too large to write");
    }
    EXPECT_EQ(dest.Data(), (Bytes{1, 2, 3}));
    EXPECT_THROW(img->WriteLengthPrefixed(dest), EInvalidGraphicOperation);
    EXPECT_EQ(dest.Data(), (Bytes{1, 2, 3}));
}

TEST(GifWriter, TransparentIndexBeyondTheTableIsKept) {
    // Four colours, transparent index 4: the code size leaves room for it.
    Bytes file = Header("89a", 3, 1, 2);
    const Bytes gce = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x04, 0x00};
    Append(file, gce);
    Append(file, Image(0, 0, 3, 1, {1, 4, 2}, 3));
    Append(file, {0x3B});
    auto img = Load(file);
    TGIFFrame& f = *img->FrameAt(0);
    // No table entry holds index 4, so there is no transparent colour, only a transparent index.
    EXPECT_EQ(f.TransparentColor, clNone);
    EXPECT_EQ(f.TransparentIndex(), 4);
    EXPECT_TRUE(img->HasTransparency());
    // The transparent pixel keeps its index through decoding; the others are
    // the table's.
    TBitmap& b = *f.FrameBitmap();
    EXPECT_EQ(b.PixelIndex(0, 0), 1);
    EXPECT_EQ(b.PixelIndex(1, 0), 4);
    EXPECT_EQ(b.PixelIndex(2, 0), 2);
    const Bytes out = Save(*img);
    // The exact graphic control block, index 4 included, is written back unchanged.
    EXPECT_TRUE(Contains(out, gce));
    auto again = Load(out);
    EXPECT_EQ(again->FrameAt(0)->TransparentIndex(), 4);
}

TEST(GifFrame, DrawFrameLeavesOutExactlyTheTransparentPixels) {
    // Entries 0 and 2 are both black; index 0 is transparent, 2 opaque, and 4
    // (beyond the four-colour table) is not drawn either when it is the
    // transparent index.
    struct Case {
        const char* name;
        int transparent;
        Bytes pixels;
        std::vector<TColor> want;  // after drawing over white
    };
    const Case cases[] = {
        {"same colour as the transparent entry", 0, {0, 2, 1}, {clWhite, clBlack, RGBColor(1, 1, 1)}},
        {"index beyond the table", 4, {4, 2, 1}, {clWhite, clBlack, RGBColor(1, 1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Header("89a", 3, 1, 2);                                 // entry i is (i, i, i)
        // Entry 2 starts at byte 13 + 2 * 3 = 19; zeroing its three bytes makes it black like
        // entry 0.
        file[13 + 2 * 3] = file[13 + 2 * 3 + 1] = file[13 + 2 * 3 + 2] = 0;  // entry 2 black like entry 0
        Append(file, {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, c.transparent, 0x00});
        Append(file, Image(0, 0, 3, 1, c.pixels, 3));
        Append(file, {0x3B});
        auto img = Load(file);
        TBitmap canvas(3, 1);
        canvas.Canvas().Brush.Color = clWhite;
        canvas.Canvas().FillRect(Rect(0, 0, 3, 1));
        img->FrameAt(0)->DrawFrame(canvas.Canvas(), Rect(0, 0, 3, 1), true);
        // Only the transparent index leaves white showing: index 2 draws black although entry 0 is
        // black too, and index 1 draws (1, 1, 1).
        for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.PixelColor(x, 0), c.want[size_t(x)]) << x;
        // The frame's own colours are as they were.
        EXPECT_EQ(img->FrameAt(0)->FrameBitmap()->Palette()[0].ToColor(), clBlack);
    }
}

TEST(GifWriter, AbortDuringEncodingResetsTheFrameAndPropagates) {
    auto bmp = IndexedBitmap(10, 10, pf8bit);
    TGIFImage img;
    img.AppendFrame(bmp.get());
    img.FrameAt(0)->DelayMs = 500;
    std::vector<int> seen;
    // stage * 1000 + percent puts each stage and its percentage in one number: 0 for starting,
    // 1xxx for running, 2xxx for ending.
    img.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, const std::string&) {
        seen.push_back(int(stage) * 1000 + percent);
        // Aborting at 50 percent stops the encoder halfway through the 10-row frame, whose running
        // reports step by 10.
        if (stage == TProgressStage::psRunning && percent >= 50) Abort();
    };
    TMemoryStream dest;
    EXPECT_THROW(img.SaveGifStream(dest), EAbort);
    // The abort happens before anything reaches the destination, so it stays empty.
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_EQ(img.FrameAt(0)->DelayMs, 0);  // ResetFrame
    // The frame loses its code stream and its delay, as the ResetFrame comment below notes.
    EXPECT_EQ(img.FrameAt(0)->CodeStream(), nullptr);
    // starting 0, running 10..50, ending 0 with the failure
    EXPECT_EQ(seen, (std::vector<int>{0, 1010, 1020, 1030, 1040, 1050, 2000}));
}

TEST(GifWriter, ProgressRunsFromStartToEnd) {
    auto bmp = IndexedBitmap(3, 4, pf8bit);
    TGIFImage img;
    img.AppendFrame(bmp.get());
    std::vector<int> seen;
    img.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, const std::string&) {
        seen.push_back(int(stage) * 1000 + percent);
    };
    Save(img);
    // The four-row bitmap gives running steps of 25. The ending report carries 100, where the
    // aborted save above ended with 0.
    EXPECT_EQ(seen, (std::vector<int>{0, 1025, 1050, 1075, 1100, 2100}));
}

TEST(GifWriter, LengthPrefixedFormRoundTrips) {
    auto bmp = IndexedBitmap(9, 7, pf4bit);
    TGIFImage img;
    img.AppendFrame(bmp.get());
    img.AppendFrame(bmp.get());
    img.FrameAt(1)->ImageLeft = 2;
    img.FrameAt(1)->DelayMs = 120;
    TMemoryStream ms;
    // The two bytes in front show that the form is written at the current position and need not
    // start the stream.
    ms.WriteBuffer("xy", 2);  // the form can follow other data
    img.WriteLengthPrefixed(ms);
    Bytes plain = Save(img);
    const Bytes& d = ms.Data();
    ASSERT_EQ(d.size(), 2 + 4 + plain.size());
    // The prefix is a 4-byte little-endian length, followed by exactly the bytes a plain save
    // produces.
    uint32_t n = d[2] | d[3] << 8 | d[4] << 16 | uint32_t(d[5]) << 24;
    EXPECT_EQ(n, plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), d.begin() + 6));

    // Reading starts at the prefix, past the two leading bytes.
    ms.SetPosition(2);
    TGIFImage back;
    back.ReadLengthPrefixed(ms);
    ASSERT_EQ(back.FrameCount(), 2);
    EXPECT_EQ(back.FrameAt(1)->ImageLeft, 2);
    // 120 ms is a multiple of 10, so it survives being stored in hundredths.
    EXPECT_EQ(back.FrameAt(1)->DelayMs, 120);
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(back.FrameAt(f)->FrameBitmap()->PixelIndex(x, y), bmp->PixelIndex(x, y));
}
