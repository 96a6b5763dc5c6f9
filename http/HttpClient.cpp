#include "http/HttpClient.h"

#include <memory>

#include "http/Base64.h"
#include "http/UrlCodec.h"
#include "platform/Stream.h"

namespace vex {

namespace {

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

// Redirections that are followed to their Location.
bool IsFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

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

THttpClient::~THttpClient() {
    BeginDestroy();
    OnAboutToSend = nullptr;
    OnSuccess = nullptr;
    OnFailure = nullptr;
    OnRedirect = nullptr;
    OnAuthenticationNeeded = nullptr;
}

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
    if (EncodePostData && !OutputFileMode) {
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
        case cmdPost: case cmdPut: case cmdPatch: case cmdLink: case cmdUnlink: case cmdTrace: case cmdRaw:
            return true;
        default:
            return false;
    }
}

// Every request that announces a Content-Length also sends that body, so that
// the server never waits for bytes that do not come.
bool THttpClient::CmdSendsBody() const { return CmdSendsContentLength(); }

std::string THttpClient::CurrentAbsoluteUrl() const {
    std::string s = "http://" + Host;
    if (Port != 80) s += ":" + std::to_string(Port);
    return s + RequestPath;
}

void THttpClient::ParseURL() { ParseUrlParts(URL, Host, Port, RequestPath); }

void THttpClient::BuildRequestHeader() {
    HeaderLines.Clear();
    if (Cmd != cmdRaw) {
        const std::string& target = Proxy.empty() ? RequestPath : URL;
        HeaderLines.Add(std::string(MethodWord(Cmd)) + RequestTarget(target) + " HTTP/1.0");
    }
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
    if (!HeaderInfo.UserId.empty() && !HeaderInfo.Password.empty()) {
        TBase64Encoder encoder;
        encoder.InputString = HeaderInfo.UserId + ":" + HeaderInfo.Password;
        std::string b = encoder.Encode();
        while (!b.empty() && (b.back() == '\n' || b.back() == '\r')) b.pop_back();
        HeaderLines.SetValue("Authorization", "Basic " + b);
    }
    HeaderLines.Add("Content-type: application/x-www-form-urlencoded");
    if (Cmd == cmdCopy || Cmd == cmdMove) HeaderLines.Add("URI-header: " + URIValue);
    if (Cmd == cmdLink || Cmd == cmdUnlink) HeaderLines.Add("Link: " + URIValue);
    if (CmdSendsContentLength()) {
        int64_t length;
        if (OutputFileMode) {
            TFileStream file(SendData, fmOpenRead);
            length = file.Size();
        } else {
            length = static_cast<int64_t>(SendData.size());
        }
        HeaderLines.Add("Content-Length: " + std::to_string(length));
    }
}

void THttpClient::SendRequest() {
    Write(HeaderLines.Text());
    Writeln("");
    if (CmdSendsBody()) {
        if (OutputFileMode)
            SendFile(SendData);
        else
            DoSendAll(SendData.data(), SendData.size());
    }
}

void THttpClient::ReadResponseHeader() {
    BytesTotal = 0;
    CookieIn.clear();
    Location.clear();
    FHead = THttpResponseHead();
    std::unique_ptr<TFileStream> file;
    if (OutputFileMode)
        file = std::make_unique<TFileStream>(Header, fmCreate);
    else
        Header.clear();
    for (;;) {
        std::string line = ReadLn();
        bool complete = FHead.AddLine(line);
        if (FHead.Lines == 1) ReplyNumber = static_cast<int16_t>(FHead.StatusCode);
        if (file)
            file->WriteString(line);
        else
            Header += line;
        CookieIn = FHead.CookieIn;
        Location = FHead.Location;
        if (complete) break;
    }
    if (FHead.HasContentLength && FHead.ContentLengthValid) BytesTotal = FHead.ContentLength;
}

bool THttpClient::RunOnePass() {
    TransferCompleted = false;
    ParseURL();
    BuildRequestHeader();
    Fire(OnAboutToSend, this);

    int status = 0;
    try {
        Connect();
        SendRequest();
        ReplyNumber = 0;
        ReadResponseHeader();
        if (FHead.UnsupportedEncoding) throw ESockError("Unsupported Transfer-Encoding in response");
        if (InputFileMode) {
            CaptureFile(Body);
        } else {
            CaptureString(Body, MaxStringBody);
            if (!CaptureEndedByClose() && static_cast<int64_t>(Body.size()) >= MaxStringBody)
                throw ESockError("Response body too large");
        }
        status = ReplyNumber;
        // HEAD answers and 1xx, 204 and 304 replies announce a length but carry no body.
        const bool bodyless = Cmd == cmdHead || status < 200 || status == 204 || status == 304;
        TransferCompleted = FHead.Complete && CaptureEndedByClose() && FHead.ContentLengthValid &&
                            (bodyless || !FHead.HasContentLength || BytesRecvd == FHead.ContentLength);
        if (status < 300) {
            Fire(OnSuccess, this, Cmd);
            StatusMessage(2, "Transaction Completed");
        } else if (status >= 400) {
            Fire(OnFailure, this, Cmd);
        } else if (IsFollowedRedirect(status) && !Location.empty()) {
            URL = ResolveReference(CurrentAbsoluteUrl(), Location);
        }
    } catch (...) {
        TransferCompleted = false;
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
    Disconnect();

    if (status >= 300 && status <= 399) {
        bool handled = false;
        if (!CookieIn.empty()) HeaderInfo.Cookie = CookieIn;
        Fire(OnRedirect, this, handled);
        if (handled) return false;
    }
    if (status == 401) Fire(OnAuthenticationNeeded, this);
    if (!IsFollowedRedirect(status)) return false;
    if (Location.empty()) {
        TransferCompleted = false;
        throw ESockError("Redirection without Location");
    }
    if (status == 303 && Cmd != cmdHead) Cmd = cmdGet;
    return true;
}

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
