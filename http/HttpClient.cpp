/*
 * Runs HTTP/1.0 requests for THttpClient. Each public operation stores URL, Cmd and any body or
 * URI argument, then calls RunCommand, which repeats RunOnePass until no redirection is left to
 * follow. One pass parses the URL, builds HeaderLines, connects, sends the head and body, reads
 * the response head into FHead and the Header text or file, stores the body and disconnects. It
 * then fires the events for the status. The state that passes share is URL, Cmd,
 * HeaderInfo.Cookie, Location and CookieIn.
 */
#include "http/HttpClient.h"

#include <memory>

#include "http/Base64.h"
#include "http/ContentDecoder.h"
#include "http/UrlCodec.h"
#include "platform/Stream.h"

namespace vex {

namespace {

// Each word ends in a space so that the request target can follow it directly. cmdRaw gives ""
// because a raw request has no request line.
const char* MethodWord(CmdType cmd) {
    switch (cmd) {
    case cmdGet: return "GET ";
    case cmdOptions: return "OPTIONS ";
    case cmdHead: return "HEAD ";
    case cmdPost: return "POST ";
    case cmdPut: return "PUT ";
    case cmdPatch: return "PATCH ";
    case cmdCopy: return "COPY ";
    case cmdMove: return "MOVE ";
    case cmdDelete: return "DELETE ";
    case cmdLink: return "LINK ";
    case cmdUnlink: return "UNLINK ";
    case cmdTrace: return "TRACE ";
    case cmdRaw: return "";
    }
    return "";
}

// Redirections that are followed to their Location: 300 only when it names
// one (otherwise its body lists the choices and is the answer), 301, 302, 303,
// 307 and 308 always. 304 (not modified), 305 (use proxy) and 306 (unused) are
// answers, never followed.
bool IsFollowedRedirect(int status, bool hasLocation) {
    if (status == 300) return hasLocation;
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Formats a limit for error messages. For example, 30000 gives "30 s" and 1500 gives "1500 ms".
std::string Seconds(int32_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// Copies all six header values when the source is a THeaderInfo. Any other source goes to the base
// class.
void THeaderInfo::CopyFrom(const TPersistent* source) {
    if (auto* other = dynamic_cast<const THeaderInfo*>(source)) {
        LocalMailAddress = other->LocalMailAddress;
        LocalProgram = other->LocalProgram;
        Cookie = other->Cookie;
        Referer = other->Referer;
        UserId = other->UserId;
        Password = other->Password;
        return;
    }
    TPersistent::CopyFrom(source);
}

THttpClient::THttpClient(TComponent* owner) : TSocketConnection(owner) {}

// The event handlers are cleared after BeginDestroy, so none of them is still set while the rest
// of the connection is torn down.
THttpClient::~THttpClient() {
    BeginDestroy();
    OnAboutToSend = nullptr;
    OnSuccess = nullptr;
    OnFailure = nullptr;
    OnRedirect = nullptr;
    OnAuthenticationNeeded = nullptr;
}

// Done is set before Cancel, so the running request sees both flags.
void THttpClient::Abort() {
    Done = true;
    Cancel();
}

// ---- request operations

void THttpClient::Options(const std::string& url) {
    URL = url;
    Cmd = cmdOptions;
    RunCommand();
}

void THttpClient::Get(const std::string& url) {
    URL = url;
    Cmd = cmdGet;
    RunCommand();
}

void THttpClient::Head(const std::string& url) {
    URL = url;
    Cmd = cmdHead;
    RunCommand();
}

void THttpClient::Post(const std::string& url, const std::string& data) {
    URL = url;
    // With OutputFileMode, SendData is a file name, so it must not be URL-encoded. In every other
    // case the text itself is encoded when EncodePostData is set.
    if (EncodePostData && !OutputFileMode) {
        // The encoder exists only for this one call and is freed when the block ends.
        std::unique_ptr<TUrlEncoder> encoder(new TUrlEncoder(this));
        encoder->InputString = data;
        SendData = encoder->Encode();
    } else {
        SendData = data;
    }
    Cmd = cmdPost;
    RunCommand();
}

void THttpClient::Put(const std::string& url, const std::string& data) {
    URL = url;
    SendData = data;
    Cmd = cmdPut;
    RunCommand();
}

void THttpClient::Patch(const std::string& url, const std::string& data) {
    URL = url;
    SendData = data;
    Cmd = cmdPatch;
    RunCommand();
}

void THttpClient::Delete(const std::string& url) {
    URL = url;
    Cmd = cmdDelete;
    RunCommand();
}

void THttpClient::Trace(const std::string& url, const std::string& data) {
    URL = url;
    SendData = data;
    Cmd = cmdTrace;
    RunCommand();
}

void THttpClient::Copy(const std::string& url, const std::string& value) {
    URL = url;
    URIValue = value;
    Cmd = cmdCopy;
    RunCommand();
}

void THttpClient::Move(const std::string& url, const std::string& value) {
    URL = url;
    URIValue = value;
    Cmd = cmdMove;
    RunCommand();
}

void THttpClient::Link(const std::string& url, const std::string& value) {
    URL = url;
    URIValue = value;
    SendData = "Send.dat";
    Cmd = cmdLink;
    RunCommand();
}

void THttpClient::Unlink(const std::string& url, const std::string& value) {
    URL = url;
    URIValue = value;
    SendData = "Send.dat";
    Cmd = cmdUnlink;
    RunCommand();
}

void THttpClient::Raw(const std::string& url, const std::string& data) {
    URL = url;
    SendData = data;
    Cmd = cmdRaw;
    RunCommand();
}

// ---- the steps of a request

bool THttpClient::CmdSendsContentLength() const {
    switch (Cmd) {
    case cmdPost:
    case cmdPut:
    case cmdPatch:
    case cmdLink:
    case cmdUnlink:
    case cmdTrace:
    case cmdRaw: return true;
    default: return false;
    }
}

// Every request that announces a Content-Length also sends that body, so that
// the server never waits for bytes that do not come.
bool THttpClient::CmdSendsBody() const {
    return CmdSendsContentLength();
}

std::string THttpClient::CurrentAbsoluteUrl() const {
    std::string s = "http://" + Host;
    if (Port != 80) s += ":" + std::to_string(Port);
    return s + RequestPath;
}

void THttpClient::ParseURL() {
    ParseUrlParts(URL, Host, Port, RequestPath);
}

// Starts from an empty list each time, so nothing from a previous pass or redirection remains.
void THttpClient::BuildRequestHeader() {
    HeaderLines.Clear();
    if (Cmd != cmdRaw) {
        // A proxy needs the full URL in the request line. A direct server gets only the path.
        const std::string& target = Proxy.empty() ? RequestPath : URL;
        HeaderLines.Add(std::string(MethodWord(Cmd)) + RequestTarget(target) + " HTTP/1.0");
    }
    // The Host line added here is the first "Host" line, so the SetValue below replaces it with
    // the same text instead of adding a second one. Without a proxy, SetValue appends the only
    // Host line.
    if (!Proxy.empty()) {
        HeaderLines.Add("Proxy-Connection: Keep-Alive");
        HeaderLines.Add("Host: " + Host);
    }
    HeaderLines.SetValue("Host", Host);
    HeaderLines.Add("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
    HeaderLines.Add("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");
    if (!HeaderInfo.LocalProgram.empty()) HeaderLines.SetValue("User-Agent", HeaderInfo.LocalProgram);
    if (!HeaderInfo.LocalMailAddress.empty()) HeaderLines.SetValue("From", HeaderInfo.LocalMailAddress);
    if (!HeaderInfo.Cookie.empty()) HeaderLines.SetValue("Cookie", HeaderInfo.Cookie);
    if (!HeaderInfo.Referer.empty()) HeaderLines.SetValue("Referer", HeaderInfo.Referer);
    // Basic credentials are sent only when both the user id and the password are set.
    if (!HeaderInfo.UserId.empty() && !HeaderInfo.Password.empty()) {
        TBase64Encoder encoder;
        encoder.InputString = HeaderInfo.UserId + ":" + HeaderInfo.Password;
        // The encoder's output may end with a line break, which would split the Authorization
        // line, so trailing CR and LF characters are removed first.
        std::string b = encoder.Encode();
        while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
        HeaderLines.SetValue("Authorization", "Basic " + b);
    }
    // This content type goes into every request, whatever Cmd is.
    HeaderLines.Add("Content-type: application/x-www-form-urlencoded");
    if (Cmd == cmdCopy || Cmd == cmdMove) HeaderLines.Add("URI-header: " + URIValue);
    if (Cmd == cmdLink || Cmd == cmdUnlink) HeaderLines.Add("Link: " + URIValue);
    if (CmdSendsContentLength()) {
        int64_t length;
        // In file mode the length is the size of the file named by SendData, which SendRequest
        // sends later. It has to match what is sent, or the server waits for bytes or reads too
        // few.
        if (OutputFileMode) {
            TFileStream file(SendData, fmOpenRead);
            length = file.Size();
        } else {
            length = static_cast<int64_t>(SendData.size());
        }
        HeaderLines.Add("Content-Length: " + std::to_string(length));
    }
    // A value with a line break or NUL would end the line (or the request)
    // early and let its remainder pass as lines of its own.
    for (int i = 0; i < HeaderLines.Count(); ++i) {
        if (HasLineBreakOrNul(HeaderLines[i])) {
            // The name shown in the error is the text before the first ':', CR, LF or NUL, cut to
            // at most 64 characters. When none of these occurs, the first 64 characters are shown.
            const std::string name =
                HeaderLines[i].substr(0, std::min<size_t>(HeaderLines[i].find_first_of(std::string(":\r\n\0", 4)), 64));
            throw ESockError("Request header line refused: a line break or NUL byte in \"" + name + "\"");
        }
    }
}

// Needs BuildRequestHeader to have run for the current Cmd and SendData, and a connected socket.
void THttpClient::SendRequest() {
    Write(HeaderLines.Text());
    // The empty line ends the request head. The body, if any, follows it.
    Writeln("");
    if (CmdSendsBody()) {
        if (OutputFileMode)
            SendFile(SendData);
        else
            DoSendAll(SendData.data(), SendData.size());
    }
}

// Each response field is reset here, so values from an earlier pass or redirection never leak into
// this one.
void THttpClient::ReadResponseHeader() {
    BytesTotal = 0;
    CookieIn.clear();
    Location.clear();
    // The head parser starts fresh; the bound on interim heads is carried separately below.
    FHead = THttpResponseHead();
    std::unique_ptr<TFileStream> file;
    if (OutputFileMode)
        file = std::make_unique<TFileStream>(Header, fmCreate);
    else
        Header.clear();
    // The deadline covers every interim reply as well as the final head.
    StartDeadline(HeaderTimeLimit, "Response header too slow: not complete after " + Seconds(HeaderTimeLimit));
    for (;;) {
        std::string line = ReadLn();
        bool complete = FHead.AddLine(line);
        // ReplyNumber is known as soon as the status line has been parsed, even if a later line
        // throws.
        if (FHead.Lines == 1) ReplyNumber = static_cast<int16_t>(FHead.StatusCode);
        if (file)
            file->WriteString(line);
        else
            Header += line;
        // These are copied after every line, so they hold whatever the head had given when an
        // exception stopped the loop.
        CookieIn = FHead.CookieIn;
        Location = FHead.Location;
        if (!complete) continue;
        // Only a 1xx status passes this point, because ParseStatusLine never returns less than
        // 100.
        if (FHead.StatusCode >= 200) break;
        // An interim reply: the final one follows on the same connection. Only
        // the final head is kept; all of them count against the size bound.
        if (FHead.StatusCode == 101) throw ESockError("Unexpected 101 Switching Protocols response");
        // The byte count survives the reset. For example, a 600 KiB interim head leaves only about
        // 424 KiB for the final head before the 1 MiB bound.
        const size_t bytes = FHead.Bytes;
        FHead = THttpResponseHead();
        FHead.Bytes = bytes;
        CookieIn.clear();
        Location.clear();
        if (file) {
            // The header file is truncated and rewound, so it ends up holding only the final head,
            // just as the string does.
            file->SetSize(0);
            file->SetPosition(0);
        } else {
            Header.clear();
        }
    }
    StopDeadline();
    // BytesTotal stays 0 when there is no Content-Length or when its value is invalid.
    if (FHead.HasContentLength && FHead.ContentLengthValid) BytesTotal = FHead.ContentLength;
}

// Answers to HEAD, 204 and 304 carry no body whatever their head announces.
bool THttpClient::ResponseHasNoBody() const {
    return Cmd == cmdHead || FHead.StatusCode == 204 || FHead.StatusCode == 304;
}

void THttpClient::ReadBody() {
    // When there is no body, a broken Transfer-Encoding or Content-Length is ignored, because
    // nothing is read.
    const bool noBody = ResponseHasNoBody();
    TContentCoding coding = TContentCoding::Identity;
    if (!noBody) {
        if (FHead.UnsupportedEncoding) throw ESockError("Unsupported Transfer-Encoding in response");
        if (FHead.HasContentLength && !FHead.ContentLengthValid) throw ESockError("Invalid Content-Length in response");
        coding = ContentCodingOf(FHead.ContentCodings);
    }
    // The body ends after Content-Length bytes when the head gives one, else at
    // the close of the connection.
    const int64_t wireLimit = noBody ? 0 : FHead.HasContentLength ? FHead.ContentLength : -1;
    // An identity body has no decoded-size cap here; the size of the string is bounded in store
    // instead. An encoded body is capped at MaxDecodedBody decoded bytes.
    TContentDecoder decoder(coding, coding == TContentCoding::Identity ? -1 : MaxDecodedBody);
    std::unique_ptr<TFileStream> file;
    if (InputFileMode) {
        StatusMessage(8, "CaptureFile");
        file = std::make_unique<TFileStream>(Body, fmCreate);
    } else {
        StatusMessage(8, "Capture String");
        Body.clear();
    }
    // Receives decoded bytes, writes them to the file or the Body string, counts them in
    // BytesRecvd and fires OnPacketRecvd. It returns whether the request has not been canceled.
    auto store = [this, &file](const char* data, size_t n) {
        if (file) {
            file->WriteBuffer(data, static_cast<int64_t>(n));
        } else {
            // The check comes before append, so the string never grows past MaxStringBody. File
            // output has no such bound.
            if (static_cast<int64_t>(Body.size() + n) > MaxStringBody) throw ESockError("Response body too large");
            Body.append(data, n);
        }
        BytesRecvd += static_cast<int64_t>(n);
        Fire(OnPacketRecvd, this);
        return !Canceled();
    };
    CaptureChunks([&](const char* data, long n) { decoder.Feed(data, static_cast<size_t>(n), store); }, {},
                  InputFileMode ? "Socket send aborted" : "Socket capture aborted", wireLimit);
    // A Content-Length body that stops early is an error. For example, 300 of 500 bytes received
    // raises "300 of 500 bytes".
    if (wireLimit >= 0 && CaptureWireBytes() < wireLimit)
        throw ESockError("Connection closed before the end of the body: " + std::to_string(CaptureWireBytes()) +
                         " of " + std::to_string(wireLimit) + " bytes");
    // A body delimited by the close of the connection counts as whole only when the capture ended
    // because the peer closed.
    if (wireLimit < 0 && !CaptureEndedByClose()) RaiseSocketError(WSAENOTCONN);
    // Runs after the length checks, so a truncated body fails on its length before the decoder can
    // complain about it.
    decoder.Finish();
}

// Returns true only when URL has been set to a valid redirection target and the caller should run
// another pass.
bool THttpClient::RunOnePass() {
    TransferCompleted = false;
    ParseURL();
    BuildRequestHeader();
    // Handlers see the finished HeaderLines before anything is sent, and can still change them.
    Fire(OnAboutToSend, this);

    int status = 0;
    bool follow = false;
    try {
        Connect();
        // The whole exchange on this connection must keep a minimum speed.
        StartSpeedGuard(LowSpeedLimit, LowSpeedTime);
        // The destructor stops the speed guard and the header deadline on every way out of the try
        // block, normal or thrown, before Disconnect runs.
        struct TBoundsOff {
            THttpClient* c;
            ~TBoundsOff() {
                c->StopSpeedGuard();
                c->StopDeadline();
            }
        } boundsOff{this};
        SendRequest();
        // Reset before reading, so an exchange that fails before the status line leaves 0 and not
        // the previous status.
        ReplyNumber = 0;
        ReadResponseHeader();
        ReadBody();
        // The status is taken only after the whole body was read. Up to this point a failure
        // leaves it 0, so no event fires for a failed exchange.
        status = ReplyNumber;
        TransferCompleted = true;
        // For example, a 302 with a Location follows, a 300 without one does not, and a 304 never
        // does.
        follow = IsFollowedRedirect(status, !Location.empty());
        if (status < 300) {
            Fire(OnSuccess, this, Cmd);
            StatusMessage(2, "Transaction Completed");
        } else if (status >= 400) {
            Fire(OnFailure, this, Cmd);
        } else if (follow && !Location.empty() && !HasLineBreakOrNul(Location)) {
            // The new URL is resolved against the URL just used, so a relative Location such as
            // "/b" keeps the current host and port.
            URL = ResolveReference(CurrentAbsoluteUrl(), Location);
        }
    } catch (...) {
        // On any failure the connection is closed, and an error from Disconnect itself is
        // swallowed so that the original exception is the one rethrown.
        TransferCompleted = false;
        try {
            Disconnect();
        } catch (...) {}
        throw;
    }
    // Reached only after a complete exchange. Every 3xx status, followed or not, goes through the
    // redirect handling below.
    Disconnect();

    if (status >= 300 && status <= 399) {
        // Starts false; per the OnRedirect contract, a handler that sets it to true stops the
        // following.
        bool handled = false;
        if (!CookieIn.empty()) {
            // Server bytes never reach a request unchecked.
            if (HasLineBreakOrNul(CookieIn)) {
                TransferCompleted = false;
                throw ESockError("Set-Cookie refused: a line break or NUL byte in its value");
            }
            // The cookie from a redirection goes into HeaderInfo, so the next pass's
            // BuildRequestHeader sends it.
            HeaderInfo.Cookie = CookieIn;
        }
        Fire(OnRedirect, this, handled);
        if (handled) return false;
    }
    // OnAuthenticationNeeded fires in addition to OnFailure, which already fired for 401 inside
    // the try.
    if (status == 401) Fire(OnAuthenticationNeeded, this);
    if (!follow) return false;
    // A followed status other than 300 can arrive without a Location. That case is refused instead
    // of ending quietly.
    if (Location.empty()) {
        TransferCompleted = false;
        throw ESockError("Redirection without Location");
    }
    if (HasLineBreakOrNul(Location)) {
        TransferCompleted = false;
        throw ESockError("Redirection refused: a line break or NUL byte in its Location");
    }
    // After a 303 the next pass is a GET. Since a GET announces no length and sends no body,
    // SendData is not sent again.
    if (status == 303 && Cmd != cmdHead) Cmd = cmdGet;
    return true;
}

// Each pass after the first follows one redirection. With MaxRedirects 20, twenty redirections are
// followed, and the request that would be the twenty-first throws.
void THttpClient::RunCommand() {
    for (int followed = 0;; ++followed) {
        if (!RunOnePass()) return;
        if (followed >= MaxRedirects) {
            TransferCompleted = false;
            throw ESockError("Too many redirections (more than " + std::to_string(MaxRedirects) + ")");
        }
    }
}

}  // namespace vex
