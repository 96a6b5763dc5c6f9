#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

using namespace vex;

TEST(StringList, SplitsAtEveryLineBreakKind) {
    struct Case { const char* text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        TStringList l;
        l.SetText(c.text);
        EXPECT_EQ(l.Items(), c.lines) << c.text;
    }
    TStringList l;
    l.SetText("x\ny");
    EXPECT_EQ(l.Text(), "x\r\ny\r\n");
    EXPECT_THROW(l[2], EListError);
}

TEST(Streams, ShortReadRaisesStreamReadError) {
    TMemoryStream m;
    m.WriteString("abc");
    m.SetPosition(0);
    char buf[4];
    try {
        m.ReadBuffer(buf, 4);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST(Streams, FileRoundTripAndAtomicWrite) {
    std::string dir = testing::TempDir();
    std::string name = dir + "/vex_stream_test.bin";
    WriteFileAtomic(name, "hello", 5);
    EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_THROW(TFileStream(dir + "/no/such/file", fmOpenRead), EFOpenError);
    EXPECT_TRUE(DeleteFile(name));
    EXPECT_FALSE(FileExists(name));
}
