// The bundled content installer behind the wrapper: the call returns at once,
// the work runs on a worker thread, and exactly one outcome arrives on the
// event loop. Downloads are faked, and once fetched from a loopback server.
#include "messenger/ContentInstaller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "messenger/ComRegistry.h"
#include "messenger/PackDownload.h"
#include "messenger/tests/ClientProbes.h"
#include "messenger/tests/PackFixtures.h"
#include "platform/Dispatcher.h"
#include "testing/LoopbackServer.h"

namespace vex {
namespace {

using namespace vex::test;
using namespace std::chrono_literals;

class BundledInstaller : public ::testing::Test {
protected:
    TTempDir Temp;
    std::string Home = Temp / "home";

    // Installs url through the wrapper with the bundled class registered under
    // the messenger's identifier; returns the reported outcomes.
    std::vector<int32_t> Install(const std::string& url, TPackInstallOptions options) {
        if (options.Home.empty()) options.Home = Home;
        TScopedComClass reg(CLASS_MessengerContentInstaller, MakeClassFactory<TBundledContentInstaller>(options));
        TMessengerContentInstaller w;
        std::vector<int32_t> seen;
        w.OnContentInstalled = [&](TObject*, int32_t hr) { seen.push_back(hr); };
        w.Disconnect();
        w.Connect();
        w.InstallFromUrl(url);
        EXPECT_TRUE(seen.empty());  // never inside the call
        EXPECT_TRUE(WaitForContentInstallations(60s));
        RunPosted();
        return seen;
    }
};

// A downloader that stores fixed bytes, or fails.
TPackDownloader Serve(std::string bytes, std::string* gotUrl = nullptr) {
    return [bytes, gotUrl](const std::string& url, const std::string& dest, int64_t) {
        if (gotUrl) *gotUrl = url;
        WriteFile(dest, bytes);
    };
}

TEST_F(BundledInstaller, InstallsAndReportsSuccessOnce) {
    std::string gotUrl;
    TPackInstallOptions o;
    o.Downloader = Serve(BuildArchive(GoodPackEntries("cute-faces", 25)), &gotUrl);
    EXPECT_EQ(Install("http://127.0.0.1/packs/cute-faces.tar.gz", o), std::vector<int32_t>{S_OK});
    EXPECT_EQ(gotUrl, "http://127.0.0.1/packs/cute-faces.tar.gz");
    for (const auto& root : ThemeRoots(Home))
        EXPECT_EQ(CheckThemeFolder(root + "/cute-faces").DefaultCount, 25) << root;
}

TEST_F(BundledInstaller, EachCauseHasItsOwnCodeAndLogLine) {
    auto notImage = GoodPackEntries();
    notImage[2].Data = "plain text";
    auto noAuthor = GoodPackEntries();
    noAuthor[1].Data = ThemeText(3, "Cute Faces", false);
    struct Case {
        const char* what;
        TPackDownloader downloader;
        HRESULT expected;
        int64_t maxPack = 20 << 20;
        bool homeIsFile = false;
    } cases[] = {
        {"download", [](auto&&...) { throw EPackError(TPackError::Download, "connection refused"); }, MSGR_E_DOWNLOAD},
        {"download, other error", [](auto&&...) { throw std::runtime_error("socket"); }, MSGR_E_DOWNLOAD},
        {"too large", Serve(BuildArchive(GoodPackEntries())), MSGR_E_TOOLARGE, 100},
        {"not a pack", Serve("<html>not found</html>"), MSGR_E_NOTAPACK},
        {"unsafe entry", Serve(BuildArchive({{"../evil", "x"}})), MSGR_E_UNSAFEENTRY},
        {"bad theme", Serve(BuildArchive(noAuthor)), MSGR_E_BADTHEME},
        {"bad image", Serve(BuildArchive(notImage)), MSGR_E_BADIMAGE},
        {"cannot write", Serve(BuildArchive(GoodPackEntries())), MSGR_E_CANNOTWRITE, 20 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir temp;
        TPackInstallOptions o;
        o.Home = temp / "home";
        if (c.homeIsFile) WriteFile(o.Home, "a file where the home folder should be");
        o.Downloader = c.downloader;
        o.Limits.MaxPackBytes = c.maxPack;
        testing::internal::CaptureStderr();
        auto seen = Install("http://127.0.0.1/p.tar.gz", o);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen, std::vector<int32_t>{c.expected});
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("Vexamo: installing http://127.0.0.1/p.tar.gz failed: "), std::string::npos) << log;
        // Nothing half-installed.
        for (const auto& root : ThemeRoots(o.Home)) EXPECT_TRUE(ListTree(root).empty()) << root;
    }
}

TEST_F(BundledInstaller, LogLineStaysOneLine) {
    TPackInstallOptions o;
    o.Home = Home;
    o.Downloader = [](auto&&...) { throw EPackError(TPackError::Download, "line one\nline two"); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunPackInstallation("http://127.0.0.1/a\r\nb.tar.gz", o), MSGR_E_DOWNLOAD);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vexamo: installing http://127.0.0.1/a??b.tar.gz failed: line one?line two\n");
}

TEST_F(BundledInstaller, RegisteredUnderTheMessengersClass) {
    TScopedNoComClass none(CLASS_MessengerContentInstaller);
    EnsureContentInstallerRegistered();
    EXPECT_TRUE(IsComClassRegistered(CLASS_MessengerContentInstaller));
    TComPtr<IMessengerContent> content;
    EXPECT_EQ(CoCreateInstance(CLASS_MessengerContentInstaller, IID_IMessengerContent, content.PutVoid()), S_OK);
    TComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(content.As(IID_IConnectionPointContainer, &container), S_OK);
    TComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID_DMessengerContentEvents, point.Put()), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.Put()), CONNECT_E_NOCONNECTION);
    // Late-bound call by name.
    std::vector<int32_t> ids;
    EXPECT_EQ(content->GetIDsOfNames({u"InstallFromUrl"}, &ids), S_OK);
    TDispParams wrong{{TOleVariant(int32_t(1))}};
    EXPECT_EQ(content->Invoke(ids.at(0), wrong), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(content->Invoke(99, wrong), DISP_E_MEMBERNOTFOUND);
}

TEST_F(BundledInstaller, DownloadsFromALoopbackServer) {
    TRouteServer server;
    server.Set("/packs/cute-faces.tar.gz", {200, BuildArchive(GoodPackEntries("cute-faces", 25))});
    server.Set("/packs/big.tar.gz", {200, std::string(300 * 1024, 'x')});
    TPackInstallOptions o;  // the HTTP client downloads
    EXPECT_EQ(Install(server.Url("/packs/cute-faces.tar.gz"), o), std::vector<int32_t>{S_OK});
    EXPECT_EQ(CheckThemeFolder(ThemeRoots(Home)[0] + "/cute-faces").DefaultCount, 25);
    EXPECT_EQ(server.Requests().at(0), "GET /packs/cute-faces.tar.gz HTTP/1.1");

    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(server.Url("/packs/missing.tar.gz"), o), std::vector<int32_t>{MSGR_E_DOWNLOAD});
    o.Limits.MaxPackBytes = 100 * 1024;
    EXPECT_EQ(Install(server.Url("/packs/big.tar.gz"), o), std::vector<int32_t>{MSGR_E_TOOLARGE});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    // The earlier theme is still complete.
    EXPECT_EQ(CheckThemeFolder(ThemeRoots(Home)[1] + "/cute-faces").DefaultCount, 25);
}

TEST_F(BundledInstaller, UnreachableServerAndHttpsFailAsDownload) {
    int port;
    {
        TRouteServer gone;
        port = std::stoi(gone.Url("").substr(17));
    }
    TPackInstallOptions o;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install("http://127.0.0.1:" + std::to_string(port) + "/p.tar.gz", o),
              std::vector<int32_t>{MSGR_E_DOWNLOAD});
    EXPECT_EQ(Install("https://127.0.0.1:1/p.tar.gz", o), std::vector<int32_t>{MSGR_E_DOWNLOAD});
    testing::internal::GetCapturedStderr();
}

// A success carries, as the event's second argument, how many smileys the
// installed theme shows: fewer than the pack's own file lists when lines
// naming the same image had to be merged. A failure carries none.
TEST_F(BundledInstaller, SuccessReportsTheSmileysOfTheInstalledTheme) {
    const struct {
        const char* What;
        TPackDownloader Downloader;
        int32_t Result, Count;
    } cases[] = {
        {"as the pack lists", Serve(BuildArchive(GoodPackEntries("cute-faces", 25))), S_OK, 25},
        {"lines merged", Serve(BuildArchive(MergingPackEntries("merged"))), S_OK, 3},
        {"failure", Serve("not a pack"), MSGR_E_NOTAPACK, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TPackInstallOptions o;
        o.Home = Home;
        o.Downloader = c.Downloader;
        TScopedComClass reg(CLASS_MessengerContentInstaller, MakeClassFactory<TBundledContentInstaller>(o));
        TMessengerContentInstaller w;
        std::vector<std::pair<int32_t, int32_t>> seen;
        w.OnContentInstalled = [&](TObject*, int32_t hr) { seen.emplace_back(hr, w.InstalledCount()); };
        testing::internal::CaptureStderr();
        w.InstallFromUrl("http://127.0.0.1/p.tar.gz");
        ASSERT_TRUE(WaitForContentInstallations(60s));
        testing::internal::GetCapturedStderr();
        RunPosted();
        EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{c.Result, c.Count}}));
    }
    // The count reported is the one KDE's emoticon framework reads.
    const std::string kde = AskKEmoticons(Home, "merged");
    EXPECT_EQ(kde.substr(0, kde.find('\n')), "theme\tmerged\t3") << kde;
}

TEST_F(BundledInstaller, ReleasedInstanceReportsNothingButStillFinishes) {
    TPackInstallOptions o;
    o.Home = Home;
    const std::string pack = BuildArchive(GoodPackEntries());
    // The first pack installs, the second fails: only the second's report may arrive.
    o.Downloader = [pack](const std::string& url, const std::string& dest, int64_t) {
        if (url.find("second") != std::string::npos) throw EPackError(TPackError::Download, "refused");
        WriteFile(dest, pack);
    };
    TScopedComClass reg(CLASS_MessengerContentInstaller, MakeClassFactory<TBundledContentInstaller>(o));
    TMessengerContentInstaller w;
    std::vector<int32_t> seen;
    w.OnContentInstalled = [&](TObject*, int32_t hr) { seen.push_back(hr); };
    w.InstallFromUrl("http://127.0.0.1/first.tar.gz");
    w.Disconnect();
    w.Connect();
    testing::internal::CaptureStderr();
    w.InstallFromUrl("http://127.0.0.1/second.tar.gz");
    ASSERT_TRUE(WaitForContentInstallations(60s));
    testing::internal::GetCapturedStderr();
    RunPosted();
    EXPECT_EQ(seen, std::vector<int32_t>{MSGR_E_DOWNLOAD});
    EXPECT_TRUE(fs::exists(ThemeRoots(Home)[0] + "/cute-faces/theme"));
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

using namespace vex::test;

// The HTTP download of a pack on its own.
class PackDownload : public ::testing::Test {
protected:
    TTempDir Temp;
    TRouteServer Server;
    std::string Dest = Temp / "pack.download";

    std::string LastError;

    // The cause of a failed download, or nullopt when it succeeded. A path
    // without a scheme is asked of the loopback server.
    std::optional<TPackError> Fetch(const std::string& path, int64_t maxBytes = 1 << 20,
                                    TDownloadTimeouts timeouts = {}) {
        LastError.clear();
        try {
            HttpDownload(path.find("://") == std::string::npos ? Server.Url(path) : path, Dest, maxBytes, timeouts);
            return std::nullopt;
        } catch (const EPackError& e) {
            LastError = e.what();
            return e.Kind();
        }
    }
};

TEST_F(PackDownload, FollowsAtMostFiveRedirections) {
    for (int i = 0; i < 6; ++i)
        Server.Set("/r" + std::to_string(i), {302, "", Server.Url("/r" + std::to_string(i + 1))});
    Server.Set("/r6", {200, "pack bytes"});
    EXPECT_EQ(Fetch("/r1"), std::nullopt);  // five redirections
    EXPECT_EQ(ReadFile(Dest), "pack bytes");
    EXPECT_EQ(Fetch("/r0"), TPackError::Download);  // six
}

TEST_F(PackDownload, ErrorsAndLimits) {
    Server.Set("/short", {200, "only part", "", 1000});
    Server.Set("/big", {200, std::string(200 * 1024, 'b')});
    Server.Set("/gone", {410, "gone"});
    Server.Set("/drip", {200, "", "", 1 << 20, 50});
    Server.Set("/to-https", {302, "", "https://127.0.0.1:1/p.tar.gz"});
    EXPECT_EQ(Fetch("/short"), TPackError::Download);  // fewer bytes than announced
    EXPECT_EQ(Fetch("/big", 100 * 1024), TPackError::TooLarge);
    EXPECT_EQ(Fetch("/big", 200 * 1024), std::nullopt);  // exactly at the cap
    EXPECT_EQ(Fetch("/gone"), TPackError::Download);
    // https is followed: the redirection fails only because nothing listens on port 1.
    EXPECT_EQ(Fetch("/to-https"), TPackError::Download);
    EXPECT_EQ(Server.Requests().back(), "GET /to-https HTTP/1.1");
    EXPECT_EQ(LastError.find("rotocol"), std::string::npos) << LastError;
    // A server that never finishes is cut off by the deadline of the whole download.
    EXPECT_EQ(Fetch("/drip", 1 << 20, TDownloadTimeouts{30000, 300}), TPackError::Download);
}

TEST_F(PackDownload, TooSlowTransfersFail) {
    // By default a transfer must average 1 KiB a second over 30 seconds.
    EXPECT_EQ(TDownloadTimeouts{}.LowSpeedBytes, 1024);
    EXPECT_EQ(TDownloadTimeouts{}.LowSpeedSeconds, 30);
    // The same check over a one-second window: a
    // server sending 20 bytes a second, and one that never answers at all
    // (without the check both would run into the 20-second deadline).
    const TDownloadTimeouts window{30000, 20000, 1024, 1};
    Server.Set("/drip", {200, "", "", 1 << 20, 50});
    Server.Set("/silent", TRouteServer::Silent());
    Server.Set("/fast", {200, std::string(200 * 1024, 'f')});
    for (const char* path : {"/drip", "/silent"}) {
        EXPECT_EQ(Fetch(path, 1 << 20, window), TPackError::Download) << path;
        EXPECT_NE(LastError.find("is too slow: less than 1024 bytes a second over 1 seconds"), std::string::npos)
            << LastError;
    }
    // A transfer at full speed is not affected.
    EXPECT_EQ(Fetch("/fast", 1 << 20, window), std::nullopt);
    EXPECT_EQ(ReadFile(Dest).size(), 200u * 1024);
}

TEST_F(PackDownload, OnlyHttpAndHttpsEvenThroughRedirections) {
    const std::string secret = Temp / "secret";
    WriteFile(secret, "not for the network");
    Server.Set("/to-file", {302, "", "file://" + secret});
    Server.Set("/to-ftp", {301, "", "ftp://127.0.0.1:1/p.tar.gz"});
    Server.Set("/to-nowhere", {302, "no Location header"});
    const struct {
        std::string url;
        TPackError expected;
    } cases[] = {
        {"file://" + secret, TPackError::Download},
        {"ftp://127.0.0.1:1/p.tar.gz", TPackError::Download},
        {"gopher://127.0.0.1:1/", TPackError::Download},
        {"/to-file", TPackError::Download},
        {"/to-ftp", TPackError::Download},
        {"/to-nowhere", TPackError::Download},  // a redirection that cannot be followed is no pack
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fetch(c.url), c.expected) << c.url;
        EXPECT_EQ(ReadFile(Dest).find("not for the network"), std::string::npos) << c.url;
    }
}

TEST_F(PackDownload, AnnouncedSizeAboveTheCapAndUnwritableDestination) {
    // The announced length alone ends the transfer; the body is never written.
    Server.Set("/huge", {200, std::string(4096, 'h'), "", 3LL << 30});
    EXPECT_EQ(Fetch("/huge", 100 * 1024), TPackError::TooLarge);
    EXPECT_EQ(ReadFile(Dest), "");
    Server.Set("/small", {200, "pack"});
    Dest = Temp / "missing-folder/pack.download";
    EXPECT_EQ(Fetch("/small"), TPackError::CannotWrite);
}

TEST_F(PackDownload, CancelledWhenTheProgramCloses) {
    Server.Set("/drip", {200, "", "", 1 << 20, 20});
    std::optional<TPackError> result;
    std::thread worker([&] { result = Fetch("/drip"); });
    // Cancelled once the transfer is under way (bounded: a fetch that never
    // reaches the server fails here instead of hanging).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Server.Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(Server.Requests().empty()) << "the download never reached the server";
    SetPackInstallationsCancelled(true);
    worker.join();
    SetPackInstallationsCancelled(false);
    EXPECT_EQ(result, TPackError::Download);
    // Unpacking stops as well, installing nothing.
    WriteFile(Dest, BuildArchive(GoodPackEntries()));
    const auto roots = ThemeRoots(Temp / "home");
    SetPackInstallationsCancelled(true);
    EXPECT_THROW(InstallPackFile(Dest, roots), EPackError);
    SetPackInstallationsCancelled(false);
    EXPECT_TRUE(ListTree(roots[0]).empty());
    EXPECT_EQ(InstallPackFile(Dest, roots).DefaultCount, 3);
}

}  // namespace
}  // namespace vex
