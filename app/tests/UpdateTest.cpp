// The catalogue update from the main window, end to end against real HTTP
// servers started on 127.0.0.1: Python's static http.server (whose request log
// tells which files were asked for), a listener that never answers, and the
// shared misbehaving server when ../shared is present.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/tests/AppTestSupport.h"
#include "app/uMain.h"
#include "app/uMainUpgrade.h"
#include "http/HttpClient.h"
#include "platform/Conversion.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"
#include "testing/Child.h"
#include "testing/Files.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

using namespace vex;
using namespace vex::test;

namespace {

const char* const kSuccess30 = "Total 30 new Emoticons have been downloaded successfully from server.";
const char* const kNothingNew = "0 New Emoticons Found in server.";
const char* const kFailed = "updated unsuccessfully";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Every entry of a folder (names only, "." and ".." left out), sorted.
std::set<std::string> ListDir(const std::string& dir) {
    std::set<std::string> r;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") r.insert(n);
        }
        ::closedir(d);
    }
    return r;
}

std::string Python() {
    return Exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// A child process with stdout and stderr captured in files.
std::unique_ptr<TChild> StartChild(const std::vector<std::string>& argv, const std::string& out,
                                   const std::string& err) {
    TChildOptions options;
    options.Stdout = out;
    options.Stderr = err;
    return std::make_unique<TChild>(argv, options);
}

// A server program on 127.0.0.1 that serves the folder Root() of a temporary
// folder; derived classes start it and say how its port is learnt.
class TFolderServer {
public:
    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::string Root() const { return FDir.Path() + "root"; }
    void Put(const std::string& path, const std::string& bytes) const { WriteFile(Root() + path, bytes); }

protected:
    TFolderServer() { ::mkdir(Root().c_str(), 0755); }
    // Starts argv (stdout and stderr into out and err) and waits up to 20 s,
    // while it runs, for portIn(text of the file watched) to give a port.
    template <typename PortIn>
    void Start(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
               const std::string& watched, PortIn portIn) {
        FProcess = StartChild(argv, out, err);
        vex::test::WaitFor([&] { return (FPort = portIn(ReadFile(watched))) != 0 || !FProcess->Running(); }, 20000, 10);
    }
    TTempDir FDir;

private:
    std::unique_ptr<TChild> FProcess;
    int FPort = 0;
};

// Python's static http.server on 127.0.0.1 serving a temporary folder.
// Requests() reads which paths were asked for from its log.
class TStaticServer : public TFolderServer {
public:
    TStaticServer() {
        const std::string out = FDir.Path() + "out.txt";
        FErr = FDir.Path() + "log.txt";
        Start({Python(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", Root()}, out, FErr, out,
              [](const std::string& text) {
                  std::smatch m;
                  return std::regex_search(text, m, std::regex("port ([0-9]+)")) ? std::stoi(m[1]) : 0;
              });
    }
    // The paths requested so far, in order.
    std::vector<std::string> Requests() const {
        std::vector<std::string> r;
        const std::string log = ReadFile(FErr);
        const std::regex line("\"GET (\\S+) HTTP/1\\.[01]\"");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            r.push_back((*it)[1]);
        return r;
    }

private:
    std::string FErr;
};

// Catalogue of packs whose counts add up to total (first pack total-20, second
// 20; one pack below 20).
std::string CatalogueOf(int total, const std::string& prefix) {
    if (total < 20) return CatalogueXml(PackXml((prefix + " One").c_str(), std::to_string(total).c_str()));
    return CatalogueXml(PackXml((prefix + " One").c_str(), std::to_string(total - 20).c_str()) +
                        PackXml((prefix + " Two").c_str(), "20"));
}

// What the status bar, the totals and the progress bar showed each time the
// window pumped its events, or a request was about to be sent, during an update.
struct TPumpRecord {
    std::string Status;
    int CurrentWinks;
    bool ProgressVisible;
    std::string Url;  // requests only
};

// A shown main window over a local catalogue, with the update server address
// in its settings file.
class Update : public ::testing::Test {
protected:
    void Show(int localTotal, const std::string& server) {
        LocalCatalogue = CatalogueOf(localTotal, "Local");
        FProgram->Dir.Write("EmoticonsList.dat", LocalCatalogue);
        FProgram->Dir.Write("Config.ini", "[Config]\r\nUpdateServer=" + server + "\r\n");
        FProgram->Start();
        Frm = std::make_unique<TFrmMain>();
        Frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
        ASSERT_EQ(Global->CurrentWinks, localTotal);
    }
    void TearDown() override {
        Frm.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    std::string App(const std::string& name) const { return FProgram->Dir.Path() + name; }
    std::string Img(const std::string& name) const { return FProgram->Dir.Path() + "image/" + name; }
    QProgressBar* Progress() const { return Frm->staOptState->findChild<QProgressBar*>(); }

    // Clicks Upgrade, recording the window's state at every pump.
    void ClickUpgrade() {
        Pumps.clear();
        Sent.clear();
        TPumpHook previous;
        previous = SetProcessMessagesHook([&] {
            Pumps.push_back({Frm->StatusText(), Global->CurrentWinks, Progress() && Progress()->isVisible(), ""});
            if (previous) previous();
        });
        Frm->httpWinksCount->OnAboutToSend = [this](TObject*) {
            Sent.push_back(
                {Frm->StatusText(), Global->CurrentWinks, Progress()->isVisible(), Frm->httpWinksCount->URL});
        };
        QTest::mouseClick(Frm->btnUpgrade, Qt::LeftButton);
        Frm->httpWinksCount->OnAboutToSend = nullptr;
        SetProcessMessagesHook(previous);
    }
    bool Pumped(const std::string& status, int currentWinks) const {
        for (const auto& p : Pumps)
            if (p.Status == status && p.CurrentWinks == currentWinks) return true;
        return false;
    }
    // The state every update leaves: buttons enabled, progress bar gone, no
    // ".part" file and no temporary catalogue anywhere.
    void ExpectEndState() {
        EXPECT_TRUE(Frm->btnInstall->isEnabled());
        EXPECT_TRUE(Frm->btnUpgrade->isEnabled());
        EXPECT_FALSE(Progress()->isVisible());
        EXPECT_FALSE(Exists(App("EmoticonsList.temp")));
        for (const auto& dir : {FProgram->Dir.Path(), FProgram->Dir.Path() + "image/"})
            for (const auto& name : ListDir(dir)) EXPECT_EQ(name.find(".part"), std::string::npos) << dir << name;
    }

    // A fresh program folder (and settings object) for the next case of a table.
    void NewProgram() {
        Frm.reset();
        FProgram.reset();
        FProgram = std::make_unique<TTestProgram>();
    }

    std::unique_ptr<TTestProgram> FProgram = std::make_unique<TTestProgram>();
    TMessageRecorder Boxes;
    std::unique_ptr<TFrmMain> Frm;
    std::string LocalCatalogue;
    std::vector<TPumpRecord> Pumps;
    std::vector<TPumpRecord> Sent;
};

TEST_F(Update, ClientSettingsAndLimits) {
    Show(120, "http://127.0.0.1:9");
    THttpClient* http = Frm->httpWinksCount;
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->Owner(), static_cast<TComponent*>(Frm.get()));
    EXPECT_EQ(http->Port, 0);
    EXPECT_EQ(http->ReportLevel, 0);
    EXPECT_EQ(http->Body, "winkscount.ini");
    EXPECT_EQ(http->Header, "Head.txt");
    EXPECT_TRUE(http->InputFileMode);
    EXPECT_FALSE(http->OutputFileMode);
    EXPECT_EQ(http->ProxyPort, 0);
    EXPECT_EQ(http->TimeOut(), 30000);
    const TUpdateLimits& limits = UpdateLimits(*Frm);
    EXPECT_EQ(limits.CountFile, 1 << 20);
    EXPECT_EQ(limits.Catalogue, 32 << 20);
    EXPECT_EQ(limits.Image, 8 << 20);
    ASSERT_NE(Progress(), nullptr);
    EXPECT_FALSE(Progress()->isVisible());
}

TEST(UpdateServerSetting, ReadWithTheOtherSettingsAndNeverWritten) {
    struct Case {
        const char* config;    // Config.ini; nullptr: no file
        const char* expected;  // UpdateServer after start-up
    };
    const Case cases[] = {
        {nullptr, "http://www.vexamo.example"},
        {"[Config]\nSkinFile=Other.skn\n", "http://www.vexamo.example"},
        {"[Config]\nUpdateServer=http://127.0.0.1:8642/\n", "http://127.0.0.1:8642/"},
        {"[config]\nupdateserver = http://127.0.0.2:81/mirror \n", "http://127.0.0.2:81/mirror"},
        {"[Config]\nUpdateServer=\n", "http://www.vexamo.example"},
    };
    for (const Case& c : cases) {
        TTestProgram program;
        if (c.config) program.Dir.Write("Config.ini", c.config);
        TGlobal& g = program.Start();
        EXPECT_EQ(g.UpdateServer, c.expected) << (c.config ? c.config : "(no file)");
        g.CurrentWinks = 7;
        g.WriteSettings();
        TIniFile ini(g.ConfigFile);
        EXPECT_EQ(ini.ValueExists("Config", "UpdateServer"),
                  c.config && std::string(c.config).find("pdate") != std::string::npos);
        EXPECT_EQ(TGlobal(program.Dir.Path()).UpdateServer, c.expected);
    }
}

TEST(UpdateHelpers, ServerUrlsAndCatalogueCheck) {
    EXPECT_EQ(UpdateServerUrl("http://127.0.0.1:8", "/download/a.txt"), "http://127.0.0.1:8/download/a.txt");
    EXPECT_EQ(UpdateServerUrl("http://127.0.0.1:8/", "/download/a.txt"), "http://127.0.0.1:8/download/a.txt");
    EXPECT_EQ(UpdateServerUrl("http://127.0.0.1:8/m//", "/download/a.txt"), "http://127.0.0.1:8/m/download/a.txt");

    struct Case {
        const char* what;
        std::string file;
        bool loadable;
    };
    const Case cases[] = {
        {"two packs", CatalogueOf(150, "S"), true},
        {"no packs", "<EmoticonsList/>", true},
        {"cut off", CatalogueOf(150, "S").substr(0, 80), false},
        {"error page", "<!DOCTYPE HTML>\n<html><head><title>Error</title></head><body>404</body></html>\n", false},
        {"count 1x", CatalogueXml(PackXml("A", "1x")), false},
        {"no count", CatalogueXml(PackXml("A", nullptr)), false},
        {"no name", CatalogueXml(PackXml(nullptr, "3")), false},
        {"total overflows", CatalogueXml(PackXml("A", "2147483647") + PackXml("B", "1")), false},
        {"empty file", "", false},
    };
    TTempDir dir;
    for (const Case& c : cases) EXPECT_EQ(IsLoadableCatalogue(dir.Write("c.dat", c.file)), c.loadable) << c.what;
    EXPECT_FALSE(IsLoadableCatalogue(dir.Path() + "missing.dat"));
}

// Local 120, server 150: the missing images and the catalogue are fetched in
// the order of the count file, blank lines skipped, the success text shown
// before the reload, and CurrentWinks 150 after it.
TEST_F(Update, NewerServerCatalogueIsFetchedAndLoaded) {
    TStaticServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string serverCatalogue = CatalogueOf(150, "Server");
    server.Put("/download/nmpEmoticonsList.dat", serverCatalogue);
    server.Put("/pic/smile.gif", "GIF89a smile");
    server.Put("/pic/wink.old.gif", "GIF89a wink");
    server.Put("/pic/grin.png", "GIF89a grin");
    server.Put("/download/Emoticonscount.txt", "150\r\n" + server.Base() + "/pic/smile.gif\r\n   \r\n\t\r\n" +
                                                   server.Base() + "/pic/wink.old.gif\r\n\r\n" + server.Base() +
                                                   "/pic/grin.png\r\n");
    Show(120, server.Base() + "/");
    ClickUpgrade();

    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/download/Emoticonscount.txt", "/pic/smile.gif", "/pic/wink.old.gif",
                                        "/pic/grin.png", "/download/nmpEmoticonsList.dat"}));
    EXPECT_EQ(ReadFile(Img("smile.gif")), "GIF89a smile");
    EXPECT_EQ(ReadFile(Img("wink.old.gif")), "GIF89a wink");
    EXPECT_EQ(ReadFile(Img("grin.gif")), "GIF89a grin");
    EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), serverCatalogue);
    EXPECT_TRUE(Exists(App("Emoticonscount.txt")));
    // The text of each step as its request goes out, with the progress bar shown.
    const std::vector<std::pair<std::string, std::string>> steps{
        {"/download/Emoticonscount.txt", "Getting the list udpates,Please wait.."},
        {"/pic/smile.gif", "Downloading,Please Wait.."},
        {"/pic/wink.old.gif", "Downloading,Please Wait.."},
        {"/pic/grin.png", "Downloading,Please Wait.."},
        {"/download/nmpEmoticonsList.dat", "Downloading packs of MSN Emoticon.."}};
    ASSERT_EQ(Sent.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(Sent[i].Url, server.Base() + steps[i].first);
        EXPECT_EQ(Sent[i].Status, steps[i].second);
        EXPECT_TRUE(Sent[i].ProgressVisible);
    }
    // The success text is painted before the reload.
    EXPECT_TRUE(Pumped(kSuccess30, 120));
    EXPECT_EQ(Frm->StatusText(), kSuccess30);
    EXPECT_EQ(Global->CurrentWinks, 150);
    ASSERT_EQ(Frm->treWinksList->Model()->Count(), 2);
    EXPECT_EQ(Frm->treWinksList->Model()->Node(0).Text.toStdString(), "Server One");
    // The settings are written before the reload, with the total of the old catalogue.
    TIniFile ini(Global->ConfigFile);
    EXPECT_EQ(ini.ReadInteger("Config", "CurrentWinks", -1), 120);
    EXPECT_EQ(ini.ReadString("Config", "UpdateServer", ""), server.Base() + "/");
    EXPECT_TRUE(Boxes.Texts().empty());
    ExpectEndState();
}

// A server count not above the local total, or one that is not a number:
// only the count file is requested.
TEST_F(Update, NothingNewFetchesOnlyTheCountFile) {
    struct Case {
        int local;
        const char* first;  // first line of the count file
    };
    const Case cases[] = {{150, "150"}, {150, "0"}, {0, "0"}, {150, "12a"}, {150, ""}, {150, "-3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.local) + " vs '" + c.first + "'");
        TStaticServer server;
        ASSERT_NE(server.Port(), 0);
        server.Put("/download/Emoticonscount.txt", std::string(c.first) + "\n" + server.Base() + "/pic/a.gif\n");
        server.Put("/pic/a.gif", "GIF89a");
        server.Put("/download/nmpEmoticonsList.dat", CatalogueOf(300, "Server"));
        NewProgram();
        Show(c.local, server.Base());
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kNothingNew);
        EXPECT_EQ(server.Requests(), std::vector<std::string>{"/download/Emoticonscount.txt"});
        EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
        EXPECT_FALSE(Exists(Img("a.gif")));
        EXPECT_EQ(TIniFile(Global->ConfigFile).ValueExists("Config", "CurrentWinks"), false);
        ExpectEndState();
        Frm.reset();
    }
}

// An image already in the folder is never requested again, and of two URLs
// with the same file name only the first is fetched.
TEST_F(Update, ExistingAndDuplicateNamesAreNotFetchedAgain) {
    TStaticServer server;
    ASSERT_NE(server.Port(), 0);
    server.Put("/download/nmpEmoticonsList.dat", CatalogueOf(150, "Server"));
    server.Put("/pic/have.gif", "GIF89a new have");
    server.Put("/x/dup.gif", "GIF89a x");
    server.Put("/y/dup.gif", "GIF89a y");
    server.Put("/download/Emoticonscount.txt", "150\n" + server.Base() + "/pic/have.gif\n" + server.Base() +
                                                   "/x/dup.gif\n" + server.Base() + "/y/dup.gif\n");
    WriteFile(FProgram->Dir.Path() + "image/have.gif", "GIF89a old have");
    Show(120, server.Base());
    ClickUpgrade();
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/download/Emoticonscount.txt", "/x/dup.gif",
                                                           "/download/nmpEmoticonsList.dat"}));
    EXPECT_EQ(ReadFile(Img("have.gif")), "GIF89a old have");
    EXPECT_EQ(ReadFile(Img("dup.gif")), "GIF89a x");
    EXPECT_EQ(Frm->StatusText(), kSuccess30);
    ExpectEndState();
}

// A failure at the third of five images: the first two stay, nothing of the
// third is kept, the catalogue is neither requested nor replaced.
TEST_F(Update, FailureAtTheThirdOfFiveImages) {
    struct Case {
        const char* what;
        bool refused;  // true: the third URL names a port where nothing listens; false: 404
    };
    for (const Case& c : {Case{"404", false}, Case{"connection refused", true}}) {
        SCOPED_TRACE(c.what);
        TStaticServer server;
        ASSERT_NE(server.Port(), 0);
        const int closedPort = ClosedLoopbackPort();
        ASSERT_NE(closedPort, 0);
        server.Put("/download/nmpEmoticonsList.dat", CatalogueOf(150, "Server"));
        std::string count = "150\n";
        for (int i = 1; i <= 5; ++i) {
            const std::string name = "/pic/p" + std::to_string(i) + ".gif";
            if (i != 3) server.Put(name, "GIF89a " + std::to_string(i));
            count +=
                (i == 3 && c.refused ? "http://127.0.0.1:" + std::to_string(closedPort) : server.Base()) + name + "\n";
        }
        server.Put("/download/Emoticonscount.txt", count);
        NewProgram();
        Show(120, server.Base());
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kFailed);
        EXPECT_EQ(ListDir(FProgram->Dir.Path() + "image"), (std::set<std::string>{"p1.gif", "p2.gif"}));
        EXPECT_EQ(ReadFile(Img("p2.gif")), "GIF89a 2");
        EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
        std::vector<std::string> expected{"/download/Emoticonscount.txt", "/pic/p1.gif", "/pic/p2.gif"};
        if (!c.refused) expected.push_back("/pic/p3.gif");
        EXPECT_EQ(server.Requests(), expected);
        EXPECT_EQ(Global->CurrentWinks, 120);
        EXPECT_TRUE(Boxes.Texts().empty());
        ExpectEndState();
        Frm.reset();
    }
}

// A catalogue that is missing on the server or does not load leaves the old
// one in place; the images fetched before stay.
TEST_F(Update, BadServerCatalogueKeepsTheOldOne) {
    struct Case {
        const char* what;
        const char* catalogue;  // nullptr: not on the server (404)
    };
    const std::string cutOff = CatalogueOf(150, "Server").substr(0, 90);
    const std::string badCount = CatalogueXml(PackXml("A", "130") + PackXml("B", "2O"));
    const Case cases[] = {
        {"404", nullptr},
        {"cut off", cutOff.c_str()},
        {"count 2O", badCount.c_str()},
        {"not XML", "150\nhttp://127.0.0.1:9/pic/a.gif\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStaticServer server;
        ASSERT_NE(server.Port(), 0);
        if (c.catalogue) server.Put("/download/nmpEmoticonsList.dat", c.catalogue);
        server.Put("/pic/a.gif", "GIF89a a");
        server.Put("/download/Emoticonscount.txt", "150\n" + server.Base() + "/pic/a.gif\n");
        NewProgram();
        Show(120, server.Base());
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kFailed);
        EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
        EXPECT_EQ(ReadFile(Img("a.gif")), "GIF89a a");
        EXPECT_EQ(server.Requests().back(), "/download/nmpEmoticonsList.dat");
        EXPECT_EQ(Global->CurrentWinks, 120);
        EXPECT_FALSE(TIniFile(Global->ConfigFile).ValueExists("Config", "CurrentWinks"));
        EXPECT_TRUE(Boxes.Texts().empty());
        ExpectEndState();
        Frm.reset();
    }
}

// A count file that is not on the server is a failed transfer: its error page
// never becomes "Emoticonscount.txt", and an older count file stays.
TEST_F(Update, MissingCountFileFailsAndKeepsTheOldOne) {
    TStaticServer server;
    ASSERT_NE(server.Port(), 0);
    FProgram->Dir.Write("Emoticonscount.txt", "99\n");
    Show(120, server.Base());
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kFailed);
    EXPECT_EQ(ReadFile(App("Emoticonscount.txt")), "99\n");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/download/Emoticonscount.txt"});
    ExpectEndState();
}

// A server that accepts the connection and never answers ends the update when
// the client's timeout passes (shortened here; the program uses 30 s).
TEST_F(Update, ServerThatNeverAnswersEndsWithinTheTimeout) {
    TSilentListener silent;
    ASSERT_TRUE(silent.Listening());
    Show(120, silent.Base());
    Frm->httpWinksCount->SetTimeOut(300);
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kFailed);
    EXPECT_TRUE(Frm->httpWinksCount->TimedOut);
    EXPECT_FALSE(Exists(App("Emoticonscount.txt")));
    ExpectEndState();
}

// A download that passes its bound is aborted and nothing of it is kept.
TEST_F(Update, OversizedDownloadsAreAbortedAndNotKept) {
    struct Case {
        const char* what;
        int64_t TUpdateLimits::*limit;
        const char* keptFile;  // file that must not appear
    };
    const Case cases[] = {
        {"count file", &TUpdateLimits::CountFile, "Emoticonscount.txt"},
        {"image", &TUpdateLimits::Image, "image/big.gif"},
        {"catalogue", &TUpdateLimits::Catalogue, "EmoticonsList.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStaticServer server;
        ASSERT_NE(server.Port(), 0);
        server.Put("/pic/big.gif", "GIF89a" + std::string(200000, 'x'));
        // 300 blank lines (skipped) make the count file larger than the bound too.
        server.Put("/download/Emoticonscount.txt", "150\n" + server.Base() + "/pic/big.gif\n" + std::string(300, '\n'));
        server.Put("/download/nmpEmoticonsList.dat", CatalogueOf(150, "Server"));
        NewProgram();
        Show(120, server.Base());
        UpdateLimits(*Frm).*c.limit = 64;
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kFailed);
        if (std::string(c.keptFile) == "EmoticonsList.dat")
            EXPECT_EQ(ReadFile(App(c.keptFile)), LocalCatalogue);
        else
            EXPECT_FALSE(Exists(App(c.keptFile)));
        ExpectEndState();
        Frm.reset();
    }
}

// Closing the main window during a transfer cancels it at once (long before
// the 30 s timeout) and the update ends cleanly.
TEST_F(Update, ClosingTheWindowCancelsTheUpdate) {
    TSilentListener silent;
    ASSERT_TRUE(silent.Listening());
    Show(120, silent.Base());
    // Closed once the request has gone out, while the client waits for the answer.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, Frm.get(), [this, &closer] {
        if (Sent.empty()) return;
        closer.stop();
        Frm->close();
    });
    closer.start(5);
    ClickUpgrade();
    EXPECT_EQ(Sent.size(), 1u);
    EXPECT_FALSE(Frm->isVisible());
    EXPECT_FALSE(Frm->httpWinksCount->TimedOut);
    EXPECT_EQ(Frm->StatusText(), kFailed);
    EXPECT_FALSE(Exists(App("Emoticonscount.txt")));
    EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
    ExpectEndState();
}

// The demo update server (scripts/demo-server over demo/server) brings the
// bundled catalogue up to date: more packs, a higher total, every preview image
// its count file lists, all checked against the tree's signed manifest, and the
// script stops cleanly.
TEST_F(Update, DemoServerUpdatesTheBundledCatalogue) {
    TTempDir run;
    const std::string addressFile = run.Path() + "address";
    auto demo =
        StartChild(std::vector<std::string>{Python(), std::string(VEXAMO_SOURCE_DIR) + "/scripts/demo-server", "--port",
                                            "0", "--address-file", addressFile, "--log", run.Path() + "log"},
                   run.Path() + "out", run.Path() + "err");
    std::string address;
    for (int i = 0; i < 2000 && address.empty() && demo->Running(); ++i) {
        address = Trim(ReadFile(addressFile));
        if (address.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;

    const std::string bundled = ReadFile(std::string(VEXAMO_SOURCE_DIR) + "/data/EmoticonsList.dat");
    FProgram->Dir.Write("EmoticonsList.dat", bundled);
    // The staged settings of scripts/run: the server and the demo tree's public key.
    TStringList demoKey;
    demoKey.LoadFromFile(std::string(VEXAMO_SOURCE_DIR) + "/demo/keys/demo-update.pub");
    FProgram->Dir.Write("Config.ini", "[Config]\nUpdateServer=" + address + "\nUpdateKey=" + demoKey[1] + "\n");
    FProgram->Start();
    Frm = std::make_unique<TFrmMain>();
    Frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
    const int before = Global->CurrentWinks;
    const int packsBefore = Frm->treWinksList->Model()->Count();
    ClickUpgrade();

    const std::string served = std::string(VEXAMO_SOURCE_DIR) + "/demo/server/download/";
    TStringList count;
    count.LoadFromFile(served + "Emoticonscount.txt");
    ASSERT_GT(count.Count(), 1);
    const int total = StrToInt(count[0]);
    EXPECT_GT(total, before);
    EXPECT_EQ(Frm->StatusText(), "Total " + std::to_string(total - before) +
                                     " new Emoticons have been downloaded successfully from server.");
    EXPECT_EQ(Global->CurrentWinks, total);
    EXPECT_GT(Frm->treWinksList->Model()->Count(), packsBefore);
    // The server points the catalogue's pack addresses at its own port.
    std::string catalogue = ReadFile(served + "nmpEmoticonsList.dat");
    for (size_t at = 0; (at = catalogue.find("http://127.0.0.1:8642/", at)) != std::string::npos; at += address.size())
        catalogue.replace(at, 22, address);
    EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), catalogue);
    for (int i = 1; i < count.Count(); ++i) {
        const std::string name = Global->FileNameFromUrl(count[i]);
        EXPECT_EQ(ReadFile(Img(name)), ReadFile(served + "pic/" + name)) << name;
    }
    EXPECT_TRUE(Boxes.Texts().empty());
    ExpectEndState();
    demo.reset();  // SIGTERM: the script stops and removes its temporary tree
    EXPECT_EQ(ReadFile(run.Path() + "err"), "");
}

// A 2xx with an empty body for an image fails the update and keeps nothing of
// that image, so that it is fetched again (with its content) next time.
TEST_F(Update, EmptyImageFailsAndIsFetchedAgainLater) {
    TStaticServer server;
    ASSERT_NE(server.Port(), 0);
    server.Put("/download/nmpEmoticonsList.dat", CatalogueOf(150, "Server"));
    server.Put("/pic/a.gif", "GIF89a a");
    server.Put("/pic/empty.gif", "");
    server.Put("/download/Emoticonscount.txt",
               "150\n" + server.Base() + "/pic/a.gif\n" + server.Base() + "/pic/empty.gif\n");
    Show(120, server.Base());
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kFailed);
    EXPECT_EQ(ListDir(FProgram->Dir.Path() + "image"), std::set<std::string>{"a.gif"});
    EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
    EXPECT_EQ(Global->CurrentWinks, 120);
    ExpectEndState();

    server.Put("/pic/empty.gif", "GIF89a now");
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kSuccess30);
    EXPECT_EQ(ReadFile(Img("empty.gif")), "GIF89a now");
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/download/Emoticonscount.txt", "/pic/a.gif",
                                                           "/pic/empty.gif", "/download/Emoticonscount.txt",
                                                           "/pic/empty.gif", "/download/nmpEmoticonsList.dat"}));
    ExpectEndState();
}

// What a killed update leaves is removed at the next start and before the next
// update: only the names the update makes, links removed as links (what they
// point at stays), and never inside an image folder that is itself a link.
TEST_F(Update, LeftoversOfAKilledUpdateAreRemoved) {
    TTempDir outside;
    outside.Write("target.gif", "outside file");
    ::mkdir((outside.Path() + "dir").c_str(), 0755);
    outside.Write("dir/inner.gif.part", "outside folder");
    auto plant = [&](const TTempDir& dir) {
        dir.Write("Emoticonscount.txt.part", "1");
        dir.Write("EmoticonsList.temp", "3");
        dir.Write("Emoticons.sha256", "6");
        dir.Write("Emoticons.sha256.minisig.part", "7");
        dir.Write("EmoticonsList.dat.part", "not a name the update makes");
        dir.Write("Config.ini.part", "not a name the update makes");
        ::mkdir((dir.Path() + "image").c_str(), 0755);
        dir.Write("image/a.gif.part", "4");
        dir.Write("image/.gif.part", "5");
        dir.Write("image/keep.part", "not a name the update makes");
        dir.Write("image/keep.gif", "an image");
        dir.Write("image/keep.gif.part.old", "not a name the update makes");
        ::symlink((outside.Path() + "target.gif").c_str(), (dir.Path() + "image/link.gif.part").c_str());
        ::symlink((outside.Path() + "dir").c_str(), (dir.Path() + "image/dirlink.gif.part").c_str());
        ::symlink((outside.Path() + "target.gif").c_str(), (dir.Path() + "EmoticonsList.temp.part").c_str());
        ::mkdir((dir.Path() + "image/folder.gif.part").c_str(), 0755);
    };
    const std::set<std::string> keptApp = {"Config.ini", "Config.ini.part", "EmoticonsList.dat",
                                           "EmoticonsList.dat.part", "image"};
    const std::set<std::string> keptImages = {"folder.gif.part", "keep.gif", "keep.gif.part.old", "keep.part"};
    auto expectClean = [&] {
        EXPECT_EQ(ListDir(FProgram->Dir.Path()), keptApp);
        EXPECT_EQ(ListDir(FProgram->Dir.Path() + "image"), keptImages);
        EXPECT_EQ(ReadFile(outside.Path() + "target.gif"), "outside file");
        EXPECT_EQ(ReadFile(outside.Path() + "dir/inner.gif.part"), "outside folder");
    };

    // At start.
    plant(FProgram->Dir);
    const int port = ClosedLoopbackPort();
    Show(120, "http://127.0.0.1:" + std::to_string(port));
    expectClean();

    // Before an update (which then fails: nothing listens).
    plant(FProgram->Dir);
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kFailed);
    expectClean();

    // An image folder that is a link is not entered.
    Frm.reset();
    std::system(("rm -rf '" + FProgram->Dir.Path() + "image'").c_str());
    ::symlink((outside.Path() + "dir").c_str(), (FProgram->Dir.Path() + "image").c_str());
    RemoveUpdateLeftovers(FProgram->Dir.Path(), FProgram->Dir.Path() + "image/");
    EXPECT_EQ(ReadFile(outside.Path() + "dir/inner.gif.part"), "outside folder");
}

// The hostile catalogues of a server (an entity used in pack attributes, 1 MB;
// nested entities, 110 KB) go through the Upgrade button: the update fails, the
// old catalogue stays byte for byte with its total, nothing is left behind, and
// the next start loads the old catalogue without a message.
TEST_F(Update, HostileCataloguesAreRefusedAndTheNextStartLoads) {
    struct Case {
        const char* what;
        std::string catalogue;
    };
    const Case cases[] = {
        {"entity in attributes, 1 MB", EntityInAttributeCatalogue()},
        {"nested entities, 110 KB", NestedEntityCatalogue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStaticServer server;
        ASSERT_NE(server.Port(), 0);
        server.Put("/download/nmpEmoticonsList.dat", c.catalogue);
        server.Put("/download/Emoticonscount.txt", "150\n");
        NewProgram();
        Show(120, server.Base());
        ClickUpgrade();
        EXPECT_EQ(Frm->StatusText(), kFailed);
        EXPECT_EQ(server.Requests().back(), "/download/nmpEmoticonsList.dat");
        EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
        EXPECT_EQ(Global->CurrentWinks, 120);
        EXPECT_EQ(Frm->treWinksList->Model()->Count(), 2);
        EXPECT_TRUE(Boxes.Texts().empty());
        ExpectEndState();
        EXPECT_EQ(ListDir(FProgram->Dir.Path()),
                  (std::set<std::string>{"Config.ini", "EmoticonsList.dat", "Emoticonscount.txt"}));

        // The next start.
        Frm.reset();
        FProgram->Start();
        Frm = std::make_unique<TFrmMain>();
        Frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
        EXPECT_EQ(Global->CurrentWinks, 120);
        EXPECT_TRUE(Boxes.Texts().empty());
        Frm.reset();
    }
}

// A catalogue that fails to load at start (here one with entities, however it
// came there) shows the message once, and the window stays usable: Upgrade
// replaces it, and the start after that loads the new catalogue.
TEST_F(Update, CatalogueThatFailsAtStartIsRepairedByUpgrade) {
    TStaticServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string serverCatalogue = CatalogueOf(150, "Server");
    server.Put("/download/nmpEmoticonsList.dat", serverCatalogue);
    server.Put("/download/Emoticonscount.txt", "150\n");
    FProgram->Dir.Write("EmoticonsList.dat", EntityInAttributeCatalogue());
    FProgram->Dir.Write("Config.ini", "[Config]\nUpdateServer=" + server.Base() + "\n");
    FProgram->Start();
    Frm = std::make_unique<TFrmMain>();
    Frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
    EXPECT_EQ(Boxes.Texts(), std::vector<std::string>{"Load the Winks list failed."});
    EXPECT_EQ(Frm->treWinksList->Model()->Count(), 0);
    EXPECT_EQ(Global->CurrentWinks, 0);
    ASSERT_TRUE(Frm->btnUpgrade->isEnabled());

    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), "Total 150 new Emoticons have been downloaded successfully from server.");
    EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), serverCatalogue);
    EXPECT_EQ(Global->CurrentWinks, 150);
    EXPECT_EQ(Boxes.Texts().size(), 1u);
    ExpectEndState();

    Frm.reset();
    FProgram->Start();
    Frm = std::make_unique<TFrmMain>();
    Frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
    EXPECT_EQ(Global->CurrentWinks, 150);
    EXPECT_EQ(Boxes.Texts().size(), 1u);
}

// ---- against the shared misbehaving server (skipped without ../shared)

const std::string kHostile = std::string(VEXAMO_SHARED_DIR) + "/tools/hostile_http/server.py";

class THostileServer : public TFolderServer {
public:
    THostileServer() {
        const std::string portFile = FDir.Path() + "port";
        Start({Python(), kHostile, "--port", "0", "--root", Root(), "--log", FDir.Path() + "log", "--port-file",
               portFile, "--other-host", "", "--quiet", "--lifetime", "600"},
              FDir.Path() + "out", FDir.Path() + "err", portFile, [](const std::string& p) {
                  // The port file is complete once it ends in a newline (or holds digits only).
                  const bool complete = !p.empty() && (p.back() == '\n' || std::all_of(p.begin(), p.end(), ::isdigit));
                  return complete ? std::atoi(p.c_str()) : 0;
              });
    }
    // Request targets from the JSON log, in order (escapes left as they are).
    std::vector<std::string> Targets() const {
        std::vector<std::string> r;
        std::istringstream log(ReadFile(FDir.Path() + "log"));
        const std::string key = "\"target\": \"";
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"event\": \"request\"") == std::string::npos) continue;
            size_t at = line.find(key);
            if (at == std::string::npos) continue;
            std::string t;
            for (size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) t += line[i++];
                t += line[i];
            }
            r.push_back(t);
        }
        return r;
    }
};

class HostileUpdate : public Update {
protected:
    void SetUp() override {
        if (!Exists(kHostile)) GTEST_SKIP() << "no ../shared/tools/hostile_http";
    }
};

// An image from each misbehaving mode between two good ones: a failed transfer
// keeps nothing of the bad image and ends the update; a good one completes it.
TEST_F(HostileUpdate, MisbehavingImageServers) {
    struct Case {
        const char* mode;  // path and options after /hostile/
        bool completes;    // the response is valid: the update succeeds
    };
    const Case cases[] = {
        {"truncated-headers/bad.gif", false},
        {"close-after-headers/bad.gif", false},
        {"reset-mid-body/bad.gif", false},
        {"wrong-content-length-bigger/bad.gif", false},
        {"empty-reply/bad.gif", false},
        {"404/bad.gif", false},
        {"500/bad.gif", false},
        {"status-line-garbage/bad.gif?v=text", false},
        {"status-line-garbage/bad.gif?v=http09", false},
        {"bad-content-length/bad.gif?v=alpha", false},
        {"huge-header-line/bad.gif", false},
        {"endless-headers/bad.gif", false},
        {"endless-body/bad.gif", false},          // aborted at the image bound
        {"endless-body/bad.gif?cl=huge", false},  // refused from its Content-Length
        {"never-respond/bad.gif", false},         // ends at the (shortened) timeout
        {"redirect-loop/bad.gif", false},
        {"redirect-bad-location/bad.gif?v=missing", false},
        {"redirect-connect-hang/bad.gif", false},
        {"redirect/bad.gif?code=305", false},
        {"no-content-length/bad.gif?size=0", false},  // 200 with an empty body
        {"no-content-length/bad.gif", true},
        {"bare-lf/bad.gif", true},
        {"header-odd-case/bad.gif", true},
        {"slow-body/bad.gif?ms=5", true},
        {"redirect-chain/bad.gif?n=3", true},
    };
    THostileServer server;
    ASSERT_NE(server.Port(), 0);
    server.Put("/download/nmpEmoticonsList.dat", CatalogueOf(150, "Server"));
    server.Put("/pic/before.gif", "GIF89a before");
    server.Put("/pic/after.gif", "GIF89a after");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        server.Put("/download/Emoticonscount.txt", "150\n" + server.Base() + "/pic/before.gif\n" + server.Base() +
                                                       "/hostile/" + c.mode + "\n" + server.Base() +
                                                       "/pic/after.gif\n");
        NewProgram();
        Show(120, server.Base());
        Frm->httpWinksCount->SetTimeOut(1500);
        UpdateLimits(*Frm).Image = 256 << 10;
        ClickUpgrade();
        EXPECT_EQ(ReadFile(Img("before.gif")), "GIF89a before");
        if (c.completes) {
            EXPECT_EQ(Frm->StatusText(), kSuccess30);
            EXPECT_TRUE(Exists(Img("bad.gif")));
            EXPECT_TRUE(Exists(Img("after.gif")));
        } else {
            EXPECT_EQ(Frm->StatusText(), kFailed);
            EXPECT_EQ(ListDir(FProgram->Dir.Path() + "image"), std::set<std::string>{"before.gif"});
            EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
        }
        ExpectEndState();
        Frm.reset();
    }
}

// The count file full of path tricks: whatever the URL, every image lands as a
// plain file inside the image folder, nothing is written anywhere else, and two
// URLs with the same last segment share one file (only the first is fetched).
TEST_F(HostileUpdate, CountFileWithPathTricksStaysInTheImageFolder) {
    THostileServer server;
    ASSERT_NE(server.Port(), 0);
    const std::set<std::string> tmpBefore = ListDir("/tmp");
    // The count file and the catalogue both come from the count-file mode, so
    // the catalogue does not load and the old one stays.
    Show(5, server.Base() + "/hostile/count-file/srv");
    Frm->httpWinksCount->SetTimeOut(5000);
    ClickUpgrade();
    EXPECT_EQ(Frm->StatusText(), kFailed);
    EXPECT_EQ(ReadFile(App("EmoticonsList.dat")), LocalCatalogue);
    EXPECT_EQ(ListDir(FProgram->Dir.Path()),
              (std::set<std::string>{"Config.ini", "EmoticonsList.dat", "Emoticonscount.txt", "image"}));
    const std::set<std::string> images = ListDir(FProgram->Dir.Path() + "image");
    EXPECT_GE(images.size(), 10u);
    for (const std::string& name : images) {
        struct stat st {};
        ASSERT_EQ(::lstat((FProgram->Dir.Path() + "image/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_LE(name.size(), 255u);
    }
    for (const std::string& name : ListDir("/tmp"))
        if (!tmpBefore.count(name)) {
            EXPECT_EQ(name.find("cfimg"), std::string::npos) << name;
        }
    const std::vector<std::string> targets = server.Targets();
    int dups = 0;
    for (const auto& t : targets) dups += t.find("cfimg-dup.gif") != std::string::npos;
    EXPECT_EQ(dups, 1);
    ExpectEndState();
}

}  // namespace
