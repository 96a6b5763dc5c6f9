// THttpClient: HTTP/1.0 client that downloads one URL per call. Each request
// parses the URL, opens one connection, sends the request header (and body),
// reads the response header line by line (skipping interim 1xx replies) and
// stores the body, ended by Content-Length or by the close of the connection and
// decoded from gzip or deflate, in a file (Body with InputFileMode) or a string,
// then closes the connection and follows redirections. A transfer that stays
// below a minimum speed, or a response head that takes too long, fails. Runs
// synchronously on the calling thread; while it waits, the default pump hook
// pumps the GUI only when that is the GUI thread (SetPumpHook replaces it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/HeaderList.h"
#include "http/HttpResponse.h"
#include "http/SocketConnection.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace vex {

// Request kinds; the ordinal values are fixed.
enum CmdType : uint8_t {
    cmdGet = 0,
    cmdOptions = 1,
    cmdHead = 2,
    cmdPost = 3,
    cmdPut = 4,
    cmdPatch = 5,
    cmdCopy = 6,
    cmdMove = 7,
    cmdDelete = 8,
    cmdLink = 9,
    cmdUnlink = 10,
    cmdTrace = 11,
    cmdRaw = 12,  // header without a request line, body from SendData
};

// Values for the optional request header lines.
class THeaderInfo : public TPersistent {
public:
    std::string ClassName() const override { return "THeaderInfo"; }
    void CopyFrom(const TPersistent* source) override;

    std::string LocalMailAddress;
    std::string LocalProgram;
    std::string Cookie;
    std::string Referer;
    std::string UserId;
    std::string Password;
};

using TResultEvent = std::function<void(TObject* sender, CmdType cmd)>;

class THttpClient : public TSocketConnection {
public:
    explicit THttpClient(TComponent* owner = nullptr);
    ~THttpClient() override;
    std::string ClassName() const override { return "THttpClient"; }

    // ---- published properties
    // InputFileMode: name of the file that receives the response body;
    // otherwise receives the body text.
    std::string Body = "Default.htm";
    // OutputFileMode: name of the file that receives the response header;
    // otherwise receives the header text (byte for byte as received).
    std::string Header = "Head.txt";
    THeaderInfo HeaderInfo;
    bool InputFileMode = false;
    // The request body is read from the file named by SendData, and the
    // response header goes to the file named by Header.
    bool OutputFileMode = false;
    TNotifyEvent OnAboutToSend;
    TResultEvent OnSuccess;               // status below 300
    TResultEvent OnFailure;               // status 400 or above
    THandlerEvent OnRedirect;             // status 300-399; Handled = true stops following
    TNotifyEvent OnAuthenticationNeeded;  // status 401
    // Proxy and ProxyPort: inherited public fields.

    // ---- request state
    std::string URL;          // URL of the current request
    std::string RequestPath;  // path of URL; the request line carries it %-encoded (through a proxy, URL)
    THeaderList HeaderLines;  // request header lines
    std::string Location;     // last Location response header
    std::string CookieIn;     // last Set-Cookie response header
    std::string SendData;     // request body text, or its file name with OutputFileMode
    std::string URIValue;     // argument of Copy, Move, Link, Unlink
    CmdType Cmd = cmdGet;
    bool EncodePostData = true;

    // ---- limits and outcome
    // Redirections followed per request before ESockError "Too many redirections".
    int MaxRedirects = 20;
    // Largest body kept in the Body string (not file) before ESockError.
    int64_t MaxStringBody = int64_t(256) << 20;
    // Largest body decoded from a Content-Encoding, in a file or a string,
    // before ESockError "Decoded response body larger than ...".
    int64_t MaxDecodedBody = int64_t(256) << 20;
    // Minimum speed: an exchange (request, response head and body, on one
    // connection) that moves fewer than LowSpeedLimit bytes per second on
    // average over any LowSpeedTime milliseconds fails with ESockError
    // "Transfer too slow: ...". Either 0: no minimum.
    int64_t LowSpeedLimit = 1024;
    int32_t LowSpeedTime = 30000;
    // A response head (with any interim replies before it) not complete this
    // many milliseconds after the request was sent fails with ESockError
    // "Response header too slow: ...". 0: no bound.
    int32_t HeaderTimeLimit = 30000;
    // True when the last request ended normally: a valid status line, a header
    // ended by its blank line, and a whole body (Content-Length bytes when one
    // was given, else everything up to the server's orderly close, decoded
    // completely). Every other ending raises an exception and leaves it false.
    bool TransferCompleted = false;
    // Status code of the last response (the same as ReplyNumber).
    int StatusCode() const { return ReplyNumber; }

    // ---- request operations
    virtual void Options(const std::string& url);
    virtual void Get(const std::string& url);
    virtual void Post(const std::string& url, const std::string& data);
    virtual void Put(const std::string& url, const std::string& data);
    virtual void Head(const std::string& url);
    virtual void Patch(const std::string& url, const std::string& data);
    virtual void Delete(const std::string& url);
    virtual void Trace(const std::string& url, const std::string& data);
    virtual void Copy(const std::string& url, const std::string& value);
    virtual void Move(const std::string& url, const std::string& value);
    virtual void Link(const std::string& url, const std::string& value);
    virtual void Unlink(const std::string& url, const std::string& value);
    virtual void Raw(const std::string& url, const std::string& data);

    void Abort() override;

    // ---- steps of a request (public so that they can be checked alone)
    virtual void RunCommand();
    // Sets Host, Port and RequestPath from URL (may append "/" to URL).
    virtual void ParseURL();
    // Fills HeaderLines for the current Cmd.
    virtual void BuildRequestHeader();
    virtual void ReadResponseHeader();
    virtual void SendRequest();

private:
    bool CmdSendsContentLength() const;
    bool CmdSendsBody() const;
    std::string CurrentAbsoluteUrl() const;
    // One request and response; returns true when a redirection is to be followed.
    bool RunOnePass();
    // Stores the body of the response whose head was read.
    void ReadBody();
    bool ResponseHasNoBody() const;

    THttpResponseHead FHead;
};

}  // namespace vex
