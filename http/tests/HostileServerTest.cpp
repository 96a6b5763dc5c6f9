// The client against the shared misbehaving server (python3 server.py). Skips
// when the shared folder is not there (the core tests do not need it); fails
// when the server is there but does not start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "HttpTestSupport.h"
#include "http/HttpClient.h"
#include "platform/Stream.h"
#include "testing/Child.h"
#include "testing/Files.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

using namespace vex;
using namespace vex::test;

namespace {

// The script path under the shared folder named at build time; whether the file exists decides
// between skipping and running every test of the suite.
const std::string kServerScript = std::string(VEXAMO_SHARED_DIR) + "/tools/hostile_http/server.py";

// One server process serves the whole suite: SetUpTestSuite starts it once, each test builds its
// URLs from sPort, and TearDownTestSuite ends it.
class HostileServer : public ::testing::Test {
protected:
    // Without the script nothing is started and sPort stays 0, which SetUp turns into a skip
    // rather than a failure.
    static void SetUpTestSuite() {
        if (!FileExists(kServerScript)) return;
        // The temporary folder is the server's root and holds the port file as well as the files
        // the tests write through File.
        sDir = std::make_unique<TTempDir>("hostile");
        const std::string portFile = *sDir / "port";
        // Port 0 lets the server pick a free port and report it through the port file, so
        // concurrent runs do not collide on a fixed port.
        sServer = std::make_unique<TChild>(std::vector<std::string>{"python3", kServerScript, "--port", "0", "--root",
                                                                    sDir->Path(), "--port-file", portFile, "--quiet",
                                                                    "--lifetime", "600"});
        // The wait ends once a port number was read or the child is no longer running, so a server
        // that dies at start does not hold the suite up; SetUp then fails on sPort 0.
        WaitFor(
            [&] {
                // The file may be missing, empty or partly written while the server starts; a
                // failed read leaves sPort at 0 and the wait goes on.
                std::istringstream in(ReadFile(portFile));
                int port = 0;
                if (in >> port) sPort = port;
                return sPort != 0 || !sServer->Running();
            },
            10000, 50);
    }
    // Releases the server before the folder it serves from, and clears sPort so a later start of
    // the suite sees no stale port.
    static void TearDownTestSuite() {
        sServer.reset();
        sDir.reset();
        sPort = 0;
    }
    // A missing script skips the test; with the script present, a port of 0 means the server
    // failed and the test fails.
    void SetUp() override {
        if (!FileExists(kServerScript)) GTEST_SKIP() << "no shared folder";
        // With the script there, a server that does not start is a broken setup.
        ASSERT_NE(sPort, 0) << "the hostile server did not start (is python3 installed?)";
    }
    static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(sPort) + path; }
    // A file in the server's folder.
    static std::string File(const std::string& name) { return *sDir / name; }

    // Inline static members give one definition per program without an out-of-class definition.
    static inline std::unique_ptr<TTempDir> sDir;
    static inline std::unique_ptr<TChild> sServer;
    static inline int sPort = 0;
};

// Byte i of a generated body must equal i modulo 251, so a lost, doubled or reordered byte breaks
// the sequence; an empty body passes.
bool IsPattern(const std::string& data) {
    for (size_t i = 0; i < data.size(); ++i)
        if (static_cast<unsigned char>(data[i]) != i % 251) return false;
    return true;
}

struct HostileCase {
    const char* path;       // after /hostile/
    int timeOut;            // ms, 0 = none
    const char* error;      // "" = no exception
    int status;             // when no error
    long size;              // body size when no error, -1 = not checked
    bool pattern;           // body is the generated pattern
    bool completed;         // TransferCompleted when no error
    int speedWindowMs = 0;  // LowSpeedTime, 0 = the default
    int headerLimitMs = 0;  // HeaderTimeLimit, 0 = the default
};

}  // namespace

TEST_F(HostileServer, ModesEndAsExpected) {
    // A row with an error text checks only that text, a closed connection and TransferCompleted
    // false; any other row checks status and completion and, where given, body size and pattern.
    const HostileCase cases[] = {
        {"slow-header/x?ms=5", 2000, "", 200, 4096, true, true},
        {"slow-header/x?ms=400", 100, "Socket readln aborted", 0, -1, false, false},
        {"slow-body/x?ms=20&step=4", 1000, "", 200, 32, true, true},
        {"slow-body/x?ms=400", 100, "Socket send aborted", 0, -1, false, false},
        // Data keeps coming, so only the minimum speed or the head's bound ends
        // these (the server's cap of 20 s turns a bound that does not hold into
        // a wrong outcome instead of a long wait).
        {"slow-body/x?ms=50&size=100000&cap_s=20", 5000, "Transfer too slow: less than 1024 bytes/s over 1 s", 0, -1,
         false, false, 1000},
        {"slow-header/x?ms=100&cap_s=20", 5000, "Response header too slow: not complete after 1 s", 0, -1, false, false,
         0, 1000},
        {"never-respond/x?cap_s=20", 0, "Response header too slow: not complete after 1 s", 0, -1, false, false, 0,
         1000},
        {"never-respond/x", 200, "Socket readln aborted", 0, -1, false, false},
        {"empty-reply/x", 5000, "No response from server", 0, -1, false, false},
        {"truncated-headers/x", 5000, "Connection closed inside the response header", 0, -1, false, false},
        {"close-after-headers/x", 5000, "Connection closed before the end of the body: 0 of 4096 bytes", 0, -1, false,
         false},
        {"reset-mid-body/x", 5000, "10054:Connection reset by peer", 0, -1, false, false},
        {"no-content-length/x", 5000, "", 200, 4096, true, true},
        {"no-content-length/x?size=0", 5000, "", 200, 0, false, true},
        {"wrong-content-length-bigger/x", 5000, "Connection closed before the end of the body: 4096 of 5096 bytes", 0,
         -1, false, false},
        {"wrong-content-length-smaller/x", 5000, "", 200, 3096, true, true},
        {"bad-content-length/x?v=alpha", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=negative", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=overflow", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=duplicate", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=plus", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=space-inside", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=empty", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"bad-content-length/x?v=hex", 5000, "Invalid Content-Length in response", 0, -1, false, false},
        {"huge-header-line/x?len=65534", 5000, "", 200, 4096, true, true},
        {"huge-header-line/x?len=65535", 5000, "Line longer than 65536 bytes", 0, -1, false, false},
        {"huge-header-line/x?len=102400", 5000, "Line longer than 65536 bytes", 0, -1, false, false},
        {"huge-header-line/x?len=70000&at=status", 5000, "Line longer than 65536 bytes", 0, -1, false, false},
        {"endless-headers/x", 5000, "Response header larger than 1 MiB", 0, -1, false, false},
        {"redirect-loop/x.bin", 5000, "Too many redirections (more than 20)", 0, -1, false, false},
        {"redirect-loop/x.bin?form=path", 5000, "Too many redirections (more than 20)", 0, -1, false, false},
        {"redirect-chain?n=5", 5000, "", 200, -1, false, true},
        {"redirect-chain?n=25", 5000, "Too many redirections (more than 20)", 0, -1, false, false},
        {"redirect-relative/a/b/start?form=name", 5000, "", 200, -1, false, true},
        {"redirect-relative/a/b/start?form=dotdot", 5000, "", 200, -1, false, true},
        {"redirect-relative/a/b/start?form=dot", 5000, "", 200, -1, false, true},
        {"redirect-relative/a/b/start?form=query", 5000, "", 200, -1, false, true},
        {"redirect-other-host", 5000, "", 200, -1, false, true},
        {"redirect-bad-location?v=missing", 5000, "Redirection without Location", 0, -1, false, false},
        {"redirect-bad-location?v=empty", 5000, "Redirection without Location", 0, -1, false, false},
        {"redirect-bad-location?v=file", 5000, "Invalid URL: no host name", 0, -1, false, false},
        {"redirect-bad-location?v=https", 5000, "HTTP Secure Socket is not supported", 0, -1, false, false},
        {"redirect-bad-location?v=no-host", 5000, "Invalid URL: no host name", 0, -1, false, false},
        {"redirect-bad-location?v=space", 5000, "", 200, -1, false, true},
        {"redirect-connect-hang", 300, "Connection Timed out", 0, -1, false, false},
        {"redirect?code=300", 5000, "", 200, -1, false, true},
        {"redirect?code=301", 5000, "", 200, -1, false, true},
        {"redirect?code=302", 5000, "", 200, -1, false, true},
        {"redirect?code=303", 5000, "", 200, -1, false, true},
        {"redirect?code=304", 5000, "", 304, 0, false, true},
        {"redirect?code=305", 5000, "", 305, -1, false, true},
        {"redirect?code=306", 5000, "", 306, -1, false, true},
        {"redirect?code=307", 5000, "", 200, -1, false, true},
        {"redirect?code=308", 5000, "", 200, -1, false, true},
        {"set-cookie-on-302", 5000, "", 200, -1, false, true},
        {"404", 5000, "", 404, -1, false, true},
        {"500", 5000, "", 500, -1, false, true},
        {"status-line-garbage?v=text", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=binary", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=no-code", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=bad-code", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=huge-code", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=short-code", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=icy", 5000, "Invalid status line", 0, -1, false, false},
        {"status-line-garbage?v=http09", 5000, "Invalid status line", 0, -1, false, false},
        {"bare-lf/x?v=lf", 5000, "", 200, 4096, true, true},
        {"bare-lf/x?v=mixed", 5000, "", 200, 4096, true, true},
        {"header-without-space-after-colon/x", 5000, "", 200, 4096, true, true},
        {"header-without-space-after-colon/x?redirect=1", 5000, "", 200, -1, false, true},
        {"header-odd-case/x", 5000, "", 200, 4096, true, true},
        {"header-odd-case/x?redirect=1", 5000, "", 200, -1, false, true},
        {"header-extra-whitespace/x", 5000, "", 200, 4096, true, true},
        {"header-extra-whitespace/x?redirect=1", 5000, "", 200, -1, false, true},
        {"chunked/x", 5000, "Unsupported Transfer-Encoding in response", 0, -1, false, false},
        {"chunked/x?version=1.0", 5000, "Unsupported Transfer-Encoding in response", 0, -1, false, false},
        {"binary-zero/x?v=value", 5000, "NUL byte in response header", 0, -1, false, false},
        {"binary-zero/x?v=name", 5000, "NUL byte in response header", 0, -1, false, false},
        {"binary-zero/x?v=content-length", 5000, "NUL byte in response header", 0, -1, false, false},
        {"binary-zero/x?v=location", 5000, "NUL byte in response header", 0, -1, false, false},
    };
    const std::string file = File("body.bin");
    for (const HostileCase& hc : cases) {
        SCOPED_TRACE(hc.path);
        { std::ofstream(file, std::ios::binary) << "previous"; }
        // A fresh client per row keeps timeouts, bounds and state from carrying over between rows.
        THttpClient c;
        c.SetTimeOut(hc.timeOut);
        // A 0 in the row leaves the client's own default for the speed window and the header
        // limit.
        if (hc.speedWindowMs) c.LowSpeedTime = hc.speedWindowMs;
        if (hc.headerLimitMs) c.HeaderTimeLimit = hc.headerLimitMs;
        // With InputFileMode the body goes into the file named by Body, which is read back below.
        c.InputFileMode = true;
        c.Body = file;
        std::string err;
        try {
            // The path after /hostile/ and its query select how the server misbehaves for this
            // request.
            c.Get(Url(std::string("/hostile/") + hc.path));
        } catch (const std::exception& e) {
            // The whole text of what() is compared with the row, so the exact messages are part of
            // what is tested.
            err = e.what();
        }
        EXPECT_EQ(err, hc.error);
        // Every outcome, failed or not, must leave the connection closed.
        EXPECT_FALSE(c.Connected);
        if (*hc.error) {
            EXPECT_FALSE(c.TransferCompleted);
            continue;
        }
        // Statuses the client does not follow as redirections (304, 305, 306) must come back as
        // the final ReplyNumber.
        EXPECT_EQ(c.ReplyNumber, hc.status);
        EXPECT_EQ(c.TransferCompleted, hc.completed);
        std::string body = ReadFile(file);
        // A size of -1 skips the length check, as for redirect landings whose body is not the
        // generated pattern.
        if (hc.size >= 0) {
            EXPECT_EQ(static_cast<long>(body.size()), hc.size);
        }
        if (hc.pattern) {
            EXPECT_TRUE(IsPattern(body));
        }
    }
    // One body file serves all rows and is removed after the last.
    std::remove(file.c_str());
}

// Checks what the landing pages report back: the cookie set by the 302, and for
// redirect-other-host that the request arrived at 127.0.0.2.
TEST_F(HostileServer, LandingSeesHostAndCookieOfTheRedirect) {
    THttpClient c;
    c.SetTimeOut(5000);
    c.Get(Url("/hostile/set-cookie-on-302"));
    EXPECT_EQ(c.ReplyNumber, 200);
    // Only the last Set-Cookie of the 302 is kept and sent as one Cookie line.
    EXPECT_NE(c.Body.find("pref=x%3Dy"), std::string::npos) << c.Body;
    THttpClient d;
    d.SetTimeOut(5000);
    d.Get(Url("/hostile/redirect-other-host"));
    EXPECT_NE(d.Body.find("127.0.0.2"), std::string::npos) << d.Body;
}

// Only an EAbortError is caught, so any other exception escapes and fails the test.
TEST_F(HostileServer, CancelStopsAnEndlessBody) {
    THttpClient c;
    c.SetTimeOut(5000);
    c.InputFileMode = true;
    c.Body = File("endless.bin");
    // The handler sets the cancel flag once more than 4 MiB have arrived; the endless body then
    // ends with the same abort text as the slow-body rows of the table.
    c.OnPacketRecvd = [&](TObject*) {
        if (c.BytesRecvd > 4 * 1024 * 1024) c.Cancel();
    };
    std::string err;
    try {
        c.Get(Url("/hostile/endless-body/x?ms=1"));
    } catch (const EAbortError& e) {
        err = e.what();
    }
    EXPECT_EQ(err, "Socket send aborted");
    EXPECT_FALSE(c.Connected);
    // Body still holds the file name in file mode, so it names the file to remove.
    std::remove(c.Body.c_str());
}

// Eight MiB through file mode: the exact length and the pattern together catch any lost, repeated
// or reordered chunk.
TEST_F(HostileServer, GeneratedMegabytesArriveIntact) {
    THttpClient c;
    c.SetTimeOut(5000);
    c.InputFileMode = true;
    c.Body = File("gen.bin");
    c.Get(Url("/gen/8MiB"));
    EXPECT_TRUE(c.TransferCompleted);
    std::string body = ReadFile(c.Body);
    EXPECT_EQ(body.size(), 8u << 20);
    EXPECT_TRUE(IsPattern(body));
    std::remove(c.Body.c_str());
}

TEST_F(HostileServer, EndlessBodyAnnouncingATebibyteStopsAtTheStringBound) {
    // Content-Length 1 TiB: nothing is reserved from it, and the bound of a
    // body kept in memory ends the transfer.
    THttpClient c;
    c.SetTimeOut(5000);
    // Without InputFileMode the body is kept in c.Body, and MaxStringBody bounds it at 1 MiB.
    c.MaxStringBody = 1 << 20;
    EXPECT_EQ(ErrorOf([&] { c.Get(Url("/hostile/endless-body/x?cl=huge")); }), "Response body too large");
    EXPECT_LE(c.Body.size(), 1u << 20);
    // A capacity of at most 4 MiB shows that the announced 1 TiB did not drive a reservation.
    EXPECT_LE(c.Body.capacity(), 4u << 20);
    EXPECT_FALSE(c.Connected);
}
