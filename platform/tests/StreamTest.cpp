#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "testing/TempDir.h"

using namespace vex;

TEST(StringList, SplitsAtEveryLineBreakKind) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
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
    const vex::test::TTempDir temp("stream");
    std::string dir = temp.Folder();
    std::string name = dir + "/vex_stream_test.bin";
    WriteFileAtomic(name, "hello", 5);
    EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_THROW(TFileStream(dir + "/no/such/file", fmOpenRead), EFOpenError);
    // A file that opens but fails to read (the process's own memory at address 0
    // gives EIO) is an error, not an empty file.
    EXPECT_THROW(ReadFileBytes("/proc/self/mem"), EReadError);
    EXPECT_TRUE(DeleteFile(name));
    EXPECT_FALSE(FileExists(name));
}

namespace {

// Every fsync of this program while gSyncTarget is set: what the descriptor
// names, and what gSyncTarget held at that moment.
struct TSync {
    std::string Path;
    std::string TargetText;
};
std::string gSyncTarget;
std::vector<TSync> gSyncs;

std::string FileText(const std::string& name) {
    if (!FileExists(name)) return "<none>";
    const std::vector<uint8_t> b = ReadFileBytes(name);
    return std::string(b.begin(), b.end());
}

class StreamFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexamo-stream-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
    }
    void TearDown() override {
        gSyncTarget.clear();
        std::system(("rm -rf '" + FDir + "'").c_str());
    }
    std::string FDir;
};

}  // namespace

// Seen by the library in place of the C library's fsync; records the call and
// passes it on.
extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (!gSyncTarget.empty()) {
        char path[PATH_MAX] = {};
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        gSyncs.push_back({n > 0 ? std::string(path, static_cast<size_t>(n)) : "?", FileText(gSyncTarget)});
    }
    return real(fd);
}

// A temporary name that is already taken, by a file or by a link to a file
// elsewhere, is never opened: both stay as they were, and the next name is used.
TEST_F(StreamFileTest, AtomicWriteSkipsTakenTemporaryNames) {
    const std::string target = FDir + "/Config.ini";
    const std::string victim = FDir + "/victim.txt";
    WriteFileAtomic(victim, "victim", 6);
    WriteFileAtomic(target, "old", 3);
    WriteFileAtomic(FDir + "/taken.tmp1", "other writer", 12);
    ASSERT_EQ(::symlink(victim.c_str(), (FDir + "/taken.tmp2").c_str()), 0);
    ASSERT_EQ(::symlink((FDir + "/nowhere").c_str(), (FDir + "/taken.tmp3").c_str()), 0);
    std::vector<std::string> names = {FDir + "/taken.tmp1", FDir + "/taken.tmp2", FDir + "/taken.tmp3",
                                      FDir + "/free.tmp4"};
    size_t next = 0;
    WriteFileAtomic(target, "new", 3, [&] { return names.at(next++); });
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(FileText(target), "new");
    EXPECT_EQ(FileText(victim), "victim");
    EXPECT_EQ(FileText(FDir + "/taken.tmp1"), "other writer");
    EXPECT_FALSE(FileExists(FDir + "/nowhere"));
    EXPECT_FALSE(FileExists(FDir + "/free.tmp4"));  // renamed over the target
    struct stat st {};
    EXPECT_EQ(::lstat((FDir + "/taken.tmp2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Only taken names: the write fails and the old file stays.
    EXPECT_THROW(WriteFileAtomic(target, "newer", 5, [&] { return FDir + "/taken.tmp1"; }), EFCreateError);
    EXPECT_EQ(FileText(target), "new");
}

// "Saved" means on the disk: the new text is synced while the old file still
// holds the name, and the folder is synced after the rename made it the file.
TEST_F(StreamFileTest, AtomicWriteSyncsFileThenFolder) {
    const std::string target = FDir + "/Config.ini";
    WriteFileAtomic(target, "old", 3);
    gSyncs.clear();
    gSyncTarget = target;
    WriteFileAtomic(target, "new", 3);
    gSyncTarget.clear();
    ASSERT_EQ(gSyncs.size(), 2u);
    EXPECT_EQ(gSyncs[0].Path.rfind(target + ".tmp", 0), 0u) << gSyncs[0].Path;
    EXPECT_EQ(gSyncs[0].TargetText, "old");
    EXPECT_EQ(gSyncs[1].Path, FDir);
    EXPECT_EQ(gSyncs[1].TargetText, "new");
}
