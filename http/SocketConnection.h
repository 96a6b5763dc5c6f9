// TCP connection with notifications raised from its own waits: resolves a host,
// connects, sends and receives lines, buffers, strings and files over a
// non-blocking IPv4 or IPv6 socket. Every wait polls the socket with a short timeout,
// checks the timeout deadline and the cancel flag, and pumps the GUI between
// polls through a per-object hook (empty hook: no pumping, for worker threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace vex {

// Every connection, lookup and socket failure. ErrorCode is the socket error
// code of the error table (10061 ...) when the failure came from the socket
// layer, otherwise 0.
class ESockError : public Exception {
public:
    explicit ESockError(std::string message, int errorCode = 0)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// An operation ended by the cancel flag (Cancel, Abort or the timeout).
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

// Socket error codes of the error table used by this layer.
enum : int {
    WSAEWOULDBLOCK = 10035,
    WSAENOTCONN = 10057,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAHOST_NOT_FOUND = 11001,
};

// Maps an errno value onto the socket error code of the table (ECONNREFUSED ->
// 10061, ...). An errno with no counterpart gives 20000 + errno, which the table
// does not know ("Unknown Error No. ...") but which is still raised as an error.
int SocketErrorFromErrno(int err);
// Maps a getaddrinfo result (EAI_*) onto 11001..11004.
int SocketErrorFromLookup(int eaiCode);
// "<code>:<text>" for a code of the table, else "Unknown Error No. <code>".
std::string SocketErrorText(int code);

// Timer whose expiry is a deadline checked by the waits of the object that owns
// it (no hidden window, no thread). Periodic while enabled: after firing it
// starts the next interval.
class TThreadTimer : public TComponent {
public:
    explicit TThreadTimer(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TThreadTimer"; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler);

    // Starts the countdown anew (when enabled, with an interval and a handler).
    void Restart();
    // True while a countdown runs.
    bool Running() const { return FRunning; }
    // Milliseconds until the deadline (0 when passed), -1 when not running.
    int MillisecondsLeft() const;
    // Fires OnTimer when the deadline has passed; returns whether it fired.
    bool Check();

private:
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    bool FRunning = false;
    int64_t FDeadlineNs = 0;
};

// One IPv4 or IPv6 address in network byte order.
struct TIpAddress {
    int Family = 0;          // AF_INET or AF_INET6, 0 = none
    uint8_t Bytes[16] = {};  // the first 4 bytes for AF_INET

    static TIpAddress V4(uint32_t networkOrder);
    // A dotted IPv4 address (as inet_aton reads it) or an IPv6 literal, with
    // or without the brackets of a URL ("[::1]"). False for anything else.
    static bool Parse(const std::string& text, TIpAddress& address);
    std::string ToString() const;
    bool operator==(const TIpAddress& other) const;
};

using THandlerEvent = std::function<void(TObject* sender, bool& handled)>;
using TOnHostResolved = std::function<void(TComponent* sender)>;
using TOnStatus = std::function<void(TComponent* sender, const std::string& status)>;
using TSocketErrorEvent = std::function<void(TObject* sender, uint16_t errNo, const std::string& msg)>;

// Name lookup: fills the host's addresses, IPv6 and IPv4, in the order they are
// to be tried, and returns 0, or returns a socket error code (11001 ...). Runs
// on a helper thread.
using TResolver = std::function<int(const std::string& host, std::vector<TIpAddress>& addresses)>;
// The system resolver (getaddrinfo for both families, in its order).
int SystemResolve(const std::string& host, std::vector<TIpAddress>& addresses);
// At most this many addresses of one host are tried by Connect.
constexpr size_t kMaxAddressesTried = 16;
// Resolver used by objects created afterwards; an empty one restores SystemResolve.
void SetDefaultResolver(TResolver resolver);

class TSocketConnection : public TComponent {
public:
    explicit TSocketConnection(TComponent* owner = nullptr);
    ~TSocketConnection() override;
    std::string ClassName() const override { return "TSocketConnection"; }

    // ---- published properties
    std::string Host;
    int32_t Port = 0;
    int32_t TimeOut() const { return FTimeOut; }
    // Milliseconds, 0 = no timeout; a negative value raises ESockError.
    void SetTimeOut(int32_t value);
    int32_t ReportLevel = 0;
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;

    // ---- further public state
    std::string Proxy;
    int32_t ProxyPort = 0;
    TNotifyEvent OnPacketRecvd;
    TNotifyEvent OnPacketSent;
    TNotifyEvent OnDataAvailable;
    TNotifyEvent OnAccept;
    TSocketErrorEvent OnSocketError;
    std::string Status;
    int32_t LastErrorNo = 0;
    int64_t BytesSent = 0;
    int64_t BytesRecvd = 0;
    int64_t BytesTotal = 0;
    int16_t ReplyNumber = 0;
    std::string LastReply;
    bool Connected = false;
    bool TimedOut = false;
    bool Succeeded = false;
    bool Done = false;
    bool Destroying = false;
    TStringList WinsockInfo;

    // Cancel flag. Cancel may be called from any thread (a GUI handler stopping
    // a transfer that a worker runs); Abort only on the thread running the object.
    bool Canceled() const { return FCanceled.load(); }
    void SetCanceled(bool value) { FCanceled.store(value); }

    // ---- pumping and name lookup (per object)
    // Called between polls while a wait blocks and after received chunks. The
    // default pumps the program's message queue when called on the GUI thread.
    // An empty hook pumps nothing (a client run by a worker thread).
    void SetPumpHook(std::function<void()> hook) { FPump = std::move(hook); }
    static void DefaultPump();
    // Replaces the name lookup of this object (tests inject one; never DNS).
    void SetResolver(TResolver resolver) { FResolver = std::move(resolver); }
    // The address Connect connected to last (Family 0 before the first).
    const TIpAddress& RemoteAddress() const { return FConnectedAddress; }

    // ---- operations
    virtual int Accept();
    virtual void Connect();
    virtual void Disconnect();
    virtual std::string Transaction(const std::string& command);
    virtual void Abort();
    void Cancel();

    // Sends all bytes; length 0 means up to the first NUL (at most 65,535 bytes).
    void SendBuffer(const void* data, uint16_t length);
    // Sends S up to its first NUL; S must be shorter than 65,536 bytes.
    void Write(const std::string& s);
    void Writeln(const std::string& s);
    // One line including its line feed; empty when the peer closed first.
    // A line longer than 65,536 bytes raises ESockError.
    std::string ReadLn();
    void SendFile(const std::string& fileName);
    // Receives until the connection ends into a newly created file.
    void CaptureFile(const std::string& fileName);
    // Receives into s until the connection ends (maxLength -1: no limit, tested
    // between chunks).
    void CaptureString(std::string& s, int64_t maxLength);
    bool DataAvailable();
    void RequestCloseSocket();
    void LookupErrorMessage(uint16_t code, std::string& msg);

    // Puts the socket into listening state on 127.0.0.1:port (0 = any free
    // port) so that Accept can take an incoming connection; returns the port.
    uint16_t Listen(uint16_t port = 0);

    // True when the last capture ended with the peer's orderly close (not with a
    // cancel, a timeout or a socket error).
    bool CaptureEndedByClose() const { return FCaptureEndedByClose; }

protected:
    void StatusMessage(int level, const std::string& text);
    void TimerOn();
    void TimerOff();
    void TimerTriggered(TObject* sender);
    void ResolveHost();
    // Reads the error of a failed call (errno) and raises it unless it equals
    // ignore or is not above 10000.
    void CheckError(int ignore, std::string& msg);
    void RaiseSocketError(int code);
    // One wait step: polls the socket for events (at most a short slice, less
    // when the timeout deadline is nearer), raises the notifications, checks
    // the timer and pumps.
    void WaitStep(short events);
    void Pump();
    void PumpIfDue();
    // Receives at most maxBytes into the I/O buffer; returns bytes (>0), 0 on
    // orderly close, -1 with the code in LastErrorNo.
    long ReceiveChunk(size_t maxBytes = 65536);
    // Receives until the peer closes, full() says so, or wireLimit bytes arrived
    // (-1: no limit), handing each chunk to sink. Counts the bytes in
    // CaptureWireBytes(); counting stored bytes and OnPacketRecvd are the sink's.
    void CaptureChunks(const std::function<void(const char*, long)>& sink, const std::function<bool()>& full,
                       const char* abortText, int64_t wireLimit = -1);
    int64_t CaptureWireBytes() const { return FCaptureWireBytes; }

    // ---- bounds of a whole transfer (armed by a protocol around one exchange)
    // From now on, fewer than bytesPerSecond bytes sent and received on average
    // over windowMs milliseconds make the next wait raise ESockError
    // "Transfer too slow: ...". bytesPerSecond or windowMs 0: no bound.
    void StartSpeedGuard(int64_t bytesPerSecond, int32_t windowMs);
    void StopSpeedGuard();
    // The next wait after ms milliseconds from now raises ESockError text (0: no deadline).
    void StartDeadline(int32_t ms, std::string text);
    void StopDeadline();
    // Raises when a bound of the transfer has been passed.
    void CheckTransferBounds();
    // The system call that starts a connection (a seam for tests).
    virtual int SysConnect(int fd, const void* address, unsigned length);
    int SocketHandle() const { return FSocket; }
    // Sends all length bytes (binary, any size), waiting while the socket is
    // full; raises EAbortError "Socket send aborted" when canceled.
    void DoSendAll(const char* data, size_t length);

    std::vector<char> FBuffer;  // the 65,536-byte I/O buffer
    // Thread that created the object or last called Connect.
    std::atomic<std::thread::id> FOwnerThread;

private:
    void InitWinsock();
    void CreateSocket(bool lingerReset, int family = 0);
    void HandleSocketEvents(short revents);
    // One connection attempt to address: returns 0 once connected, else the
    // error code of a connect that failed at once, or -1 when the wait ended
    // without a connection (refused, timed out, canceled).
    int TryConnect(const TIpAddress& address);
    void CountTransferred(int64_t bytes);

    int FSocket = -1;
    int FFamily = 0;  // address family of FSocket
    int32_t FTimeOut = 0;
    std::atomic<bool> FCanceled{false};
    TThreadTimer* FTimer = nullptr;
    std::vector<TIpAddress> FRemoteAddresses;  // empty = not resolved
    TIpAddress FConnectedAddress;
    uint16_t FRemotePort = 0;     // host byte order
    int64_t FCaptureWireBytes = 0;
    // Transfer bounds: samples of the byte count (time, total) spanning the
    // speed window, and a deadline.
    struct TSpeedSample {
        int64_t TimeNs;
        int64_t Bytes;
    };
    int64_t FSpeedLimit = 0;
    int64_t FSpeedWindowNs = 0;
    int64_t FSpeedBytes = 0;
    std::vector<TSpeedSample> FSpeedSamples;
    int64_t FDeadlineNs = 0;
    std::string FDeadlineText;
    bool FConnecting = false;
    bool FListening = false;
    bool FPeerClosed = false;
    bool FCaptureEndedByClose = false;
    int FConnectError = 0;
    std::function<void()> FPump;
    TResolver FResolver;
    struct TLookup;
    std::shared_ptr<TLookup> FLookup;
    int64_t FLastPumpNs = 0;
    bool FCounted = false;
};

}  // namespace vex
