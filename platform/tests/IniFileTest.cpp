#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "testing/Child.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

using namespace vex;
using namespace vex::test;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void Write(const std::string& text) { WriteFile(FFile, text); }
    std::string Read() { return ReadFile(FFile); }
    TTempDir FTemp{"ini"};
    std::string FDir = FTemp.Folder(), FFile = FDir + "/Config.ini";
};

TEST_F(IniFileTest, ReadsWithWindowsRules) {
    Write(
        "; settings\r\n"
        "[Other]\r\n"
        "SkinFile=wrong.skn\r\n"
        "  [ config ]  \r\n"
        "  skinfile =  \"Blue Sky.skn\" \r\n"
        "CURRENTWINKS=57\r\n"
        "Hex=0x1F\r\n"
        "Bad=12a\r\n"
        "Empty=\r\n"
        "[Config]\r\n"
        "Late=1\r\n");
    TIniFile ini(FFile);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Config", "SkinFile", "Blue Sky.skn"},  // names without case, value trimmed and unquoted
        {"CONFIG", "currentwinks", "57"},
        {"Other", "SkinFile", "wrong.skn"},
        {"Config", "Empty", ""},
        {"Config", "Missing", "<def>"},
        {"Nowhere", "SkinFile", "<def>"},
        {"Config", "Late", "<def>"},  // a repeated section is not read, as on Windows
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger("Config", "CurrentWinks", 0), 57);
    EXPECT_EQ(ini.ReadInteger("Config", "Hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Config", "Bad", -4), -4);
    EXPECT_EQ(ini.ReadInteger("Config", "Empty", -4), -4);
    EXPECT_TRUE(ini.SectionExists("other"));
    EXPECT_FALSE(ini.SectionExists("none"));
}

TEST_F(IniFileTest, MissingUnreadableOrJunkFilesReadAsEmpty) {
    EXPECT_EQ(TIniFile(FFile).ReadString("Config", "SkinFile", "d"), "d");  // missing
    std::string junk(5000, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131) & 0xFF);
    Write(junk);
    EXPECT_EQ(TIniFile(FFile).ReadString("Config", "SkinFile", "d"), "d");
    // A directory where the file should be.
    ::unlink(FFile.c_str());
    ::mkdir(FFile.c_str(), 0700);
    EXPECT_EQ(TIniFile(FFile).ReadInteger("Config", "CurrentWinks", 3), 3);
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLine) {
    const std::string before =
        "; keep me\r\n"
        "[Window]\r\n"
        "Left=10\r\n"
        "\r\n"
        "[config]\r\n"
        "currentwinks=5 ; old\r\n"
        "Other=x\r\n"
        "\r\n"
        "[Tail]\r\n"
        "A=1\r\n";
    Write(before);
    TIniFile ini(FFile);
    ini.WriteInteger("Config", "CurrentWinks", 120);     // replaces the existing line
    ini.WriteString("Config", "SkinFile", "MacOS.skn");  // appended to the end of its section
    ini.WriteString("New", "Key", "v");                  // new section at the end
    EXPECT_EQ(Read(),
              "; keep me\r\n"
              "[Window]\r\n"
              "Left=10\r\n"
              "\r\n"
              "[config]\r\n"
              "CurrentWinks=120\r\n"
              "Other=x\r\n"
              "SkinFile=MacOS.skn\r\n"
              "\r\n"
              "[Tail]\r\n"
              "A=1\r\n"
              "\r\n"
              "[New]\r\n"
              "Key=v\r\n");
    EXPECT_EQ(ini.ReadInteger("config", "currentwinks", 0), 120);
    EXPECT_EQ(TIniFile(FFile).ReadString("NEW", "key", ""), "v");
}

TEST_F(IniFileTest, WriteCreatesFileAndKeepsValuesOnOneLine) {
    TIniFile ini(FFile);
    ini.WriteString("Config", "SkinFile", "a\r\n[Evil]\nb");
    EXPECT_EQ(Read(), "[Config]\nSkinFile=a  [Evil] b\n");
    EXPECT_FALSE(TIniFile(FFile).SectionExists("Evil"));
}

// Entries of the test folder, names sorted.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> r;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) r.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(r.begin(), r.end());
    return r;
}

// Everything that can still be read from fd, from its start.
std::string ReadAll(int fd) {
    std::string r;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    return r;
}

// A settings file is replaced as a whole: a reader that holds the old file
// open reads all of the old text after a write, and a write that cannot finish
// (a file-size limit smaller than the new text, with SIGXFSZ ignored so that
// the write fails instead of killing the process) leaves the old file byte for
// byte and no temporary file.
TEST_F(IniFileTest, WritesReplaceTheFileAsAWhole) {
    std::string old = "[Config]\r\nCurrentWinks=120\r\nSkinFile=MacOS.skn\r\n";
    for (int i = 0; i < 100; ++i) old += "; line " + std::to_string(i) + " of the old file, kept as it is\r\n";
    Write(old);
    const int reader = ::open(FFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    // Cannot finish: the new text is larger than the limit, the old file too.
    const int rc = RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        try {
            TIniFile(FFile).WriteString("Config", "SkinFile", std::string(8000, 's'));
        } catch (const EWriteError&) {
            return 0;
        } catch (const Exception&) {
            return 2;
        }
        return 1;  // the write claimed success
    });
    EXPECT_EQ(rc, 0) << "1: the write claimed success; 2: a different error; 3: no limit";
    EXPECT_EQ(Read(), old);
    EXPECT_EQ(ReadAll(reader), old);
    EXPECT_EQ(Entries(FDir), std::vector<std::string>{"Config.ini"});

    // A write that finishes: the new text under the name, the old one for the reader.
    TIniFile(FFile).WriteInteger("Config", "CurrentWinks", 150);
    std::string expected = old;
    expected.replace(expected.find("120"), 3, "150");
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(ReadAll(reader), old);
    EXPECT_EQ(Entries(FDir), std::vector<std::string>{"Config.ini"});
    ::close(reader);
}

// A settings file that exists but cannot be read is never overwritten, in each
// of the ways it can be unreadable. The file without read permission is tried
// by an unprivileged user (a child process that drops root when the tests run
// as root, since root reads any file).
TEST_F(IniFileTest, UnreadableFileIsNeverOverwritten) {
    const std::string text = "[Config]\nA=2\n";
    struct Case {
        const char* what;
        std::function<void()> make;  // makes FFile unreadable
        std::function<void()> undo;  // makes it readable again (or nothing)
    };
    const std::string big = "[Config]\nA=2\n" + std::string(TIniFile::MaxFileSize, ';');
    const Case cases[] = {
        {"no read permission",
         [&] {
             Write(text);
             ::chmod(FFile.c_str(), 0);
         },
         [&] { ::chmod(FFile.c_str(), 0600); }},
        {"larger than the bound", [&] { Write(big); }, [] {}},
        {"a folder", [&] { ::mkdir(FFile.c_str(), 0700); }, [] {}},
        {"a FIFO", [&] { ::mkfifo(FFile.c_str(), 0600); }, [] {}},
        {"a link to itself", [&] { ::symlink(FFile.c_str(), FFile.c_str()); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + FFile + "'").c_str());
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(FFile.c_str(), &before), 0);
        const int rc = RunInChild([&] {
            if (::geteuid() == 0) {
                // The unprivileged user must reach the folder and own the file.
                if (::chown(FDir.c_str(), 65534, 65534) != 0 || ::lchown(FFile.c_str(), 65534, 65534) != 0 ||
                    ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    return 3;
            }
            try {
                TIniFile(FFile).WriteString("Config", "A", "3");
            } catch (const EFOpenError&) {
                return 0;
            } catch (const Exception&) {
                return 2;
            }
            return 1;
        });
        EXPECT_EQ(rc, 0) << "1: the file was overwritten; 2: a different error; 3: cannot drop root";
        c.undo();
        struct stat after {};
        ASSERT_EQ(::lstat(FFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(Read().substr(0, text.size()), text);
        }
        EXPECT_EQ(Entries(FDir), std::vector<std::string>{"Config.ini"});
    }
}

}  // namespace
