// TCP connection with notifications raised from its own waits: resolves a host,
// connects, sends and receives lines, buffers, strings and files over a
// non-blocking IPv4 or IPv6 socket. Every wait polls the socket with a short timeout,
// checks the timeout deadline and the cancel flag, and pumps the GUI between
// polls through a per-object hook (empty hook: no pumping, for worker threads).
// The exceptions and error codes (SocketErrors.h), the name lookup (Resolver.h)
// and the timeout timer (ThreadTimer.h) have headers of their own, included here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/Resolver.h"
#include "http/SocketErrors.h"
#include "http/ThreadTimer.h"
#include "platform/Component.h"
#include "platform/StringList.h"

namespace vex {

using THandlerEvent = std::function<void(TObject* sender, bool& handled)>;
using TOnHostResolved = std::function<void(TComponent* sender)>;
using TOnStatus = std::function<void(TComponent* sender, const std::string& status)>;
using TSocketErrorEvent = std::function<void(TObject* sender, uint16_t errNo, const std::string& msg)>;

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
    // One wait step: polls the socket and a running lookup for events (at most a
    // short slice, less when the timeout deadline is nearer), raises the
    // notifications, checks the timer, pumps and checks the transfer bounds.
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
    // over windowMs milliseconds make the next wait (or the next check after a
    // received chunk) raise ESockError "Transfer too slow: ...". bytesPerSecond
    // or windowMs 0: no bound.
    void StartSpeedGuard(int64_t bytesPerSecond, int32_t windowMs);
    void StopSpeedGuard();
    // The next wait (or check after a received chunk) after ms milliseconds from
    // now raises ESockError text (0: no deadline).
    void StartDeadline(int32_t ms, std::string text);
    void StopDeadline();
    // Raises when a bound of the transfer has been passed.
    void CheckTransferBounds();
    // The system call that starts a connection (a seam for tests).
    virtual int SysConnect(int fd, const void* address, unsigned length);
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
    uint16_t FRemotePort = 0;  // host byte order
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
    std::shared_ptr<THostLookup> FLookup;
    int64_t FLastPumpNs = 0;
};

}  // namespace vex
