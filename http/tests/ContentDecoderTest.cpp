// Decoding of gzip and deflate bodies on their own: whole and split input,
// both deflate forms, several gzip members, the size bound, truncated and
// corrupt streams, and the choice of coding from a Content-Encoding list.
#include <gtest/gtest.h>

#include <string>

#include "Compress.h"
#include "HttpTestSupport.h"
#include "http/ContentDecoder.h"
#include "http/SocketConnection.h"

using namespace vex;
using namespace vex::test;

namespace {

// Feeds data in pieces of step bytes and returns the decoded text.
std::string Decode(TContentCoding coding, const std::string& data, size_t step, int64_t max = -1) {
    TContentDecoder d(coding, max);
    std::string out;
    auto sink = [&](const char* p, size_t n) {
        EXPECT_LE(n, 65536u);
        out.append(p, n);
        return true;
    };
    for (size_t i = 0; i < data.size(); i += step) d.Feed(data.data() + i, std::min(step, data.size() - i), sink);
    d.Finish();
    EXPECT_EQ(d.Output(), static_cast<int64_t>(out.size()));
    return out;
}

}  // namespace

TEST(ContentDecoder, FormsWholeAndSplit) {
    const std::string text = Pattern(300000) + std::string(200000, 'z');
    struct Case {
        const char* name;
        TContentCoding coding;
        std::string data;
    } cases[] = {
        {"identity", TContentCoding::Identity, text},
        {"gzip", TContentCoding::Gzip, Gzip(text)},
        {"deflate with the zlib wrapper", TContentCoding::Deflate, Compress(text, 15)},
        {"raw deflate", TContentCoding::Deflate, Compress(text, -15)},
        {"two gzip members", TContentCoding::Gzip, Gzip(text.substr(0, 1000)) + Gzip(text.substr(1000))},
        {"gzip with trailing garbage", TContentCoding::Gzip, Gzip(text) + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t step : {size_t(1), size_t(7), size_t(4096), c.data.size()}) {
            if (step == 1 && c.data.size() > 100000) continue;  // one byte at a time only for the small ones
            EXPECT_EQ(Decode(c.coding, c.data, step), text) << "step " << step;
        }
    }
    // A few bytes of deflate at a time, the first of them alone.
    EXPECT_EQ(Decode(TContentCoding::Deflate, Compress("abc", 15), 1), "abc");
    EXPECT_EQ(Decode(TContentCoding::Deflate, Compress("abc", -15), 1), "abc");
}

TEST(ContentDecoder, EmptyBodyIsEmpty) {
    EXPECT_EQ(Decode(TContentCoding::Gzip, "", 1), "");
    EXPECT_EQ(Decode(TContentCoding::Deflate, "", 1), "");
}

TEST(ContentDecoder, FailuresAreErrors) {
    const std::string gz = Gzip(Pattern(100000));
    std::string corrupt = gz;
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    struct Case {
        const char* name;
        TContentCoding coding;
        std::string data;
        const char* error;
    } cases[] = {
        {"truncated gzip", TContentCoding::Gzip, gz.substr(0, gz.size() / 2), "Compressed response body is truncated"},
        {"gzip without its trailer", TContentCoding::Gzip, gz.substr(0, gz.size() - 4),
         "Compressed response body is truncated"},
        {"corrupt gzip", TContentCoding::Gzip, corrupt, "Corrupt compressed response body"},
        {"plain text called gzip", TContentCoding::Gzip, "hello, this is no gzip", "Corrupt compressed response body"},
        {"plain text called deflate", TContentCoding::Deflate, std::string(100, '\xff'),
         "Corrupt compressed response body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { Decode(c.coding, c.data, 1000); }), c.error);
    }
}

TEST(ContentDecoder, DecodedSizeIsBoundedAndOutputComesInBlocks) {
    // 64 MiB of zeros shrink to about 64 KiB: the bound stops the decoding
    // right after it, and no block handed out is larger than 64 KiB.
    const std::string bomb = Gzip(std::string(64u << 20, '\0'));
    ASSERT_LT(bomb.size(), 100000u);
    TContentDecoder d(TContentCoding::Gzip, 1 << 20);
    int64_t seen = 0;
    size_t largest = 0;
    std::string err = ErrorOf([&] {
        d.Feed(bomb.data(), bomb.size(), [&](const char*, size_t n) {
            seen += static_cast<int64_t>(n);
            largest = std::max(largest, n);
            return true;
        });
    });
    EXPECT_EQ(err, "Decoded response body larger than 1048576 bytes");
    EXPECT_LE(seen, 1 << 20);
    EXPECT_LE(largest, 65536u);
}

TEST(ContentDecoder, OutputCanStopTheDecoding) {
    const std::string gz = Gzip(std::string(1u << 20, 'a'));
    TContentDecoder d(TContentCoding::Gzip, -1);
    int blocks = 0;
    EXPECT_FALSE(d.Feed(gz.data(), gz.size(), [&](const char*, size_t) { return ++blocks < 2; }));
    EXPECT_EQ(blocks, 2);
}

TEST(ContentDecoder, CodingOfTheList) {
    using L = std::vector<std::string>;
    EXPECT_EQ(ContentCodingOf(L{}), TContentCoding::Identity);
    EXPECT_EQ(ContentCodingOf(L{"gzip"}), TContentCoding::Gzip);
    EXPECT_EQ(ContentCodingOf(L{"x-gzip"}), TContentCoding::Gzip);
    EXPECT_EQ(ContentCodingOf(L{"deflate"}), TContentCoding::Deflate);
    EXPECT_EQ(ErrorOf([] { ContentCodingOf(L{"br"}); }), "Unsupported Content-Encoding in response: br");
    EXPECT_EQ(ErrorOf([] {
                  ContentCodingOf(L{"gzip", "gzip"});
              }),
              "Unsupported Content-Encoding in response: gzip, gzip");
    EXPECT_THROW(ContentCodingOf(L{"compress"}), ESockError);
}
