#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexamo-ini-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FDir = tmpl;
        FFile = FDir + "/Config.ini";
    }
    void TearDown() override { std::system(("rm -rf '" + FDir + "'").c_str()); }
    void Write(const std::string& text) { WriteFileAtomic(FFile, text.data(), text.size()); }
    std::string Read() {
        auto b = ReadFileBytes(FFile);
        return std::string(b.begin(), b.end());
    }
    std::string FDir, FFile;
};

TEST_F(IniFileTest, ReadsWithWindowsRules) {
    Write("; settings\r\n"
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
    struct Case { const char* section; const char* key; const char* expected; };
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
    ini.WriteInteger("Config", "CurrentWinks", 120);  // replaces the existing line
    ini.WriteString("Config", "SkinFile", "MacOS.skn");  // appended to the end of its section
    ini.WriteString("New", "Key", "v");  // new section at the end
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

TEST_F(IniFileTest, WriteLeavesNoTemporaryFilesAndRefusesUnreadableFile) {
    Write("[Config]\nA=1\n");
    TIniFile(FFile).WriteString("Config", "A", "2");
    int entries = 0;
    FILE* p = popen(("ls -A '" + FDir + "'").c_str(), "r");
    char buf[256];
    while (fgets(buf, sizeof buf, p)) ++entries;
    pclose(p);
    EXPECT_EQ(entries, 1);
    // A settings file that exists but cannot be read is never overwritten.
    if (geteuid() != 0) {
        ::chmod(FFile.c_str(), 0);
        EXPECT_THROW(TIniFile(FFile).WriteString("Config", "A", "3"), EFOpenError);
        ::chmod(FFile.c_str(), 0600);
        EXPECT_EQ(Read(), "[Config]\nA=2\n");
    }
    ::unlink(FFile.c_str());
    ::mkdir(FFile.c_str(), 0700);
    EXPECT_THROW(TIniFile(FFile).WriteString("Config", "A", "3"), EFOpenError);
}

}  // namespace
