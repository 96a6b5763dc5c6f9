/*
 * Drives one non-blocking TCP socket from its owner thread by polling in short slices instead of
 * blocking. Each blocking operation arms the timeout timer, then loops on WaitStep, which polls
 * the socket and any pending lookup pipe, passes socket events to HandleSocketEvents, lets the
 * timer fire, pumps the GUI and enforces the transfer deadline and speed guard. The flags Done,
 * Succeeded, Connected, TimedOut and the canceled state are set by those handlers and the timer,
 * and read by the waiting loops. Connect resolves the host, then tries its addresses in turn.
 * Closing a socket makes a fresh spare one unless the object is being destroyed.
 */
#include "http/SocketConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/Dispatcher.h"
#include "platform/Services.h"
#include "platform/Stream.h"

namespace vex {

namespace {

// Size of FBuffer, and so the largest single receive, the longest line ReadLn accepts and the
// upper bound for one Write or SendBuffer.
constexpr size_t kIoBufferSize = 65536;
// Longest time one wait step blocks in poll before it checks the timer and the
// cancel flag and pumps the GUI.
constexpr int kWaitSliceMs = 10;
// Received chunks pump the GUI at most this often while data keeps flowing.
constexpr int64_t kPumpIntervalNs = 5'000'000;

// Stops the timeout timer when a routine ends, on every path.
struct TTimerOffGuard {
    // Set to a lambda calling TimerOff, so the timer stops even when the guarded routine leaves by
    // an exception.
    std::function<void()> off;
    ~TTimerOffGuard() { off(); }
};

}  // namespace

// ---------------------------------------------------------------- TSocketConnection

TSocketConnection::TSocketConnection(TComponent* owner)
    : TComponent(owner), FBuffer(kIoBufferSize), FOwnerThread(std::this_thread::get_id()) {
    // Level 8 is the most detailed: StatusMessage drops it unless ReportLevel is at least 8.
    StatusMessage(8, "Create");
    // The timer is owned here and deleted in the destructor; it stays disabled until TimerOn arms
    // it with FTimeOut.
    FTimer = new TThreadTimer(this);
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer([this](TObject* s) { TimerTriggered(s); });
    // Captured once at construction; later changes through SetDefaultResolver do not reach this
    // object.
    FPump = DefaultPump;
    FResolver = DefaultResolver();
    // Also creates the first spare socket, so a freshly built object already holds a descriptor.
    InitWinsock();
}

TSocketConnection::~TSocketConnection() {
    // Nothing fires while the object is torn down.
    BeginDestroy();
    StatusMessage(8, "Destroy");
    OnStatus = nullptr;
    OnDisconnect = nullptr;
    OnConnect = nullptr;
    OnSocketError = nullptr;
    TSocketConnection::Abort();
    Cancel();
    if (FTimer) {
        delete FTimer;
        FTimer = nullptr;
    }
    FLookup.reset();
    // Must be set before RequestCloseSocket, which otherwise opens a replacement socket right
    // after closing the current one.
    Destroying = true;
    if (!IsDesigning()) {
        try {
            RequestCloseSocket();
        } catch (...) {}
    }
}

void TSocketConnection::DefaultPump() {
    // GUI messages are processed only on the GUI thread; on any other thread a pump only updates
    // FLastPumpNs.
    if (Dispatcher().IsGuiThread()) ProcessMessages();
}

void TSocketConnection::SetTimeOut(int32_t value) {
    // FTimeOut is later used as the timer interval in milliseconds, so a negative value is refused
    // here.
    if (value < 0) throw ESockError("TimeOut must not be negative");
    FTimeOut = value;
}

void TSocketConnection::InitWinsock() {
    StatusMessage(8, "Initializing Winsock");
    if (IsDesigning()) return;
    rlimit lim{};
    // Used when the descriptor limit cannot be read or is unlimited; the number is only reported
    // in WinsockInfo.
    long maxSockets = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        maxSockets = static_cast<long>(lim.rlim_cur);
    WinsockInfo.Clear();
    WinsockInfo.Add("Version= 1.1");
    WinsockInfo.Add("High Version= 1.1");
    WinsockInfo.Add("Description= POSIX sockets, non-blocking, polled");
    WinsockInfo.Add("System= Running");
    WinsockInfo.Add("Max Sockets= " + std::to_string(maxSockets));
    WinsockInfo.Add("Max Udp pack size= 65507");
    try {
        // This first socket closes with a reset: SO_LINGER on with a zero timeout makes close drop
        // unsent data rather than shut down gracefully.
        CreateSocket(true);
    } catch (const ESockError&) {
        throw ESockError("Initializaton of windows sockets failed");
    }
}

void TSocketConnection::CreateSocket(bool lingerReset, int family) {
    // Family 0 reuses the family of the previous socket, and falls back to IPv4 on the very first
    // call.
    if (family == 0) family = FFamily != 0 ? FFamily : AF_INET;
    int s = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    // On failure LastErrorNo is set and ESockError carries the mapped code; FSocket keeps its old
    // value.
    if (s < 0) {
        int code = SocketErrorFromErrno(errno);
        LastErrorNo = code;
        throw ESockError(SocketErrorText(code), code);
    }
    if (lingerReset) {
        linger l{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    // The request head goes out in two sends (lines, then the blank line); the
    // second must not wait for the acknowledgement of the first.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A new socket starts in the idle state: not connecting, not listening and not closed by a
    // peer.
    FSocket = s;
    FFamily = family;
    FConnecting = false;
    FListening = false;
    FPeerClosed = false;
}

void TSocketConnection::StatusMessage(int level, const std::string& text) {
    // Lower levels are more important; a message is kept only when its level is at or below
    // ReportLevel.
    if (level > ReportLevel) return;
    try {
        Status = text;
        // Exceptions from the status handler are swallowed so that reporting can never abort a
        // transfer.
        if (!IsDestroying()) Fire(OnStatus, this, Status);
    } catch (...) {}
}

void TSocketConnection::Pump() {
    // The time of this pump is the reference PumpIfDue measures kPumpIntervalNs against.
    FLastPumpNs = SteadyNowNs();
    if (FPump) FPump();
}

void TSocketConnection::PumpIfDue() {
    if (!FPump) return;
    // Example: at 3 ms after the last pump nothing happens; at 5 ms or later the GUI is pumped
    // again.
    if (SteadyNowNs() - FLastPumpNs >= kPumpIntervalNs) Pump();
}

void TSocketConnection::TimerOn() {
    StatusMessage(8, "Timer On");
    TimedOut = false;
    // Restart makes the full interval count from now, so each call to TimerOn gives a fresh
    // TimeOut.
    FTimer->SetInterval(static_cast<uint32_t>(FTimeOut));
    FTimer->SetEnabled(true);
    FTimer->Restart();
}

void TSocketConnection::TimerOff() {
    StatusMessage(8, "Timer Off");
    if (FTimer) FTimer->SetEnabled(false);
}

void TSocketConnection::TimerTriggered(TObject*) {
    StatusMessage(8, "Timer Triggered");
    TimerOff();
    TimedOut = true;
    // Done ends the lookup and accept loops, and Abort sets the canceled state; waiting loops tell
    // a timeout from a real cancel by TimedOut.
    Done = true;
    Abort();
}

void TSocketConnection::Cancel() {
    // Another thread may cancel a transfer; only the thread that runs the
    // object reports the status (Status is not shared between threads).
    if (std::this_thread::get_id() == FOwnerThread.load()) StatusMessage(8, "Canceling");
    // The cancel flag is raised on every thread; only the status message depends on the caller.
    SetCanceled(true);
}

void TSocketConnection::Abort() {
    StatusMessage(8, "Abort");
    Cancel();
}

void TSocketConnection::LookupErrorMessage(uint16_t code, std::string& msg) {
    // The status text shows the incoming msg, which is then overwritten with the text for code.
    StatusMessage(8, "Looking Up Error Message" + msg);
    msg = SocketErrorText(code);
}

void TSocketConnection::RaiseSocketError(int code) {
    LastErrorNo = code;
    std::string msg;
    // The lookup and the OnSocketError handler only see the low 16 bits of the code.
    LookupErrorMessage(static_cast<uint16_t>(code), msg);
    // Codes outside 16 bits (unknown errno values) keep their full number.
    if (code > 0xFFFF) msg = SocketErrorText(code);
    if (OnSocketError) OnSocketError(this, static_cast<uint16_t>(code), msg);
    // Never returns: the handler runs first, then the exception is thrown.
    throw ESockError(msg, code);
}

void TSocketConnection::CheckError(int ignore, std::string& msg) {
    int code = SocketErrorFromErrno(errno);
    LastErrorNo = code;
    msg.clear();
    // Codes of 10000 and below, and the ignored code, leave msg empty and only update LastErrorNo;
    // the caller continues.
    if (code != ignore && code > 10000) RaiseSocketError(code);
}

// ---- waiting and notifications

void TSocketConnection::WaitStep(short events) {
    // The slice never outlasts the timer: with 4 ms left, poll waits at most 4 ms so the timeout
    // is noticed on time.
    int slice = kWaitSliceMs;
    int left = FTimer ? FTimer->MillisecondsLeft() : -1;
    if (left >= 0) slice = std::min(slice, left);

    pollfd fds[2];
    nfds_t n = 0;
    int socketIndex = -1, lookupIndex = -1;
    // The socket is polled only while it has a state to report and the caller asked for events;
    // with events 0 (lookup) only the pipe is watched.
    if (FSocket >= 0 && (FConnecting || FListening || Connected) && events != 0) {
        short ev = events;
        // Waiting for input also watches for the peer shutting down its side, so an orderly close
        // is seen even when no data arrives.
        if (ev & POLLIN) ev |= POLLRDHUP;
        fds[n] = {FSocket, ev, 0};
        socketIndex = static_cast<int>(n++);
    }
    if (FLookup && !Done) {
        fds[n] = {FLookup->ReadFd(), POLLIN, 0};
        lookupIndex = static_cast<int>(n++);
    }
    // With nothing to poll, poll just sleeps for the slice, so the loop still checks the timer and
    // pumps.
    int rc = poll(n ? fds : nullptr, n, slice);
    if (rc > 0) {
        if (lookupIndex >= 0 && (fds[lookupIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            // Lookup completed.
            char c;
            // The pipe is drained completely so the next poll does not wake on stale bytes.
            while (read(FLookup->ReadFd(), &c, 1) > 0) {}
            // Done is set only once Finished is seen, so the result and addresses are already
            // stored when ResolveHost reads them.
            if (FLookup->Finished.load()) {
                Succeeded = FLookup->Result == 0;
                if (!Succeeded) LastErrorNo = FLookup->Result;
                Done = true;
            }
        }
        if (socketIndex >= 0 && fds[socketIndex].revents) {
            try {
                HandleSocketEvents(fds[socketIndex].revents);
            } catch (...) {
                // Exceptions raised while handling a notification are swallowed.
            }
        }
    }
    // Lets the timer fire from this thread; TimerTriggered may then set TimedOut, Done and the
    // canceled state.
    if (FTimer) FTimer->Check();
    // After a quiet slice the GUI is pumped at once; when the socket woke the
    // wait (data flowing) it is pumped at most every few milliseconds.
    if (rc > 0)
        PumpIfDue();
    else
        Pump();
    // Unlike notification handlers, the deadline and speed errors thrown here propagate out of
    // WaitStep to the waiting routine.
    CheckTransferBounds();
}

// ---- bounds of a whole transfer

void TSocketConnection::StartSpeedGuard(int64_t bytesPerSecond, int32_t windowMs) {
    FSpeedSamples.clear();
    FSpeedBytes = 0;
    // A non-positive rate or window turns the guard off; FSpeedBytes is still reset to zero.
    if (bytesPerSecond <= 0 || windowMs <= 0) {
        FSpeedLimit = 0;
        return;
    }
    FSpeedLimit = bytesPerSecond;
    FSpeedWindowNs = int64_t(windowMs) * 1'000'000;
    // The first sample, at zero bytes, is the base until a whole window has passed.
    FSpeedSamples.push_back({SteadyNowNs(), 0});
}

void TSocketConnection::StopSpeedGuard() {
    FSpeedLimit = 0;
    FSpeedSamples.clear();
}

void TSocketConnection::StartDeadline(int32_t ms, std::string text) {
    // Zero or a negative time turns the deadline off; the text becomes the message of the
    // exception thrown when it passes.
    FDeadlineNs = ms > 0 ? SteadyNowNs() + int64_t(ms) * 1'000'000 : 0;
    FDeadlineText = std::move(text);
}

void TSocketConnection::StopDeadline() {
    FDeadlineNs = 0;
}

void TSocketConnection::CountTransferred(int64_t bytes) {
    FSpeedBytes += bytes;
}

void TSocketConnection::CheckTransferBounds() {
    if (FDeadlineNs == 0 && FSpeedLimit == 0) return;
    const int64_t now = SteadyNowNs();
    if (FDeadlineNs != 0 && now >= FDeadlineNs) {
        // Both bounds are cleared before the throw, so an exception is raised once and later waits
        // are not stopped again.
        FDeadlineNs = 0;
        StopSpeedGuard();
        throw ESockError(FDeadlineText);
    }
    if (FSpeedLimit == 0 || FSpeedSamples.empty()) return;
    // Samples are kept every eighth of the window; the oldest one that lies a
    // whole window back is the base the average is taken from.
    const int64_t step = std::max<int64_t>(FSpeedWindowNs / 8, 1);
    if (now - FSpeedSamples.back().TimeNs >= step) FSpeedSamples.push_back({now, FSpeedBytes});
    size_t base = FSpeedSamples.size();
    for (size_t i = 0; i < FSpeedSamples.size(); ++i)
        if (now - FSpeedSamples[i].TimeNs >= FSpeedWindowNs) base = i;
    // Example: samples at 0, 1 and 2 s are, at 8.5 s, all at least 8 s old, so base is the sample
    // at 2 s; the earlier two are erased and the average is taken over 6.5 s.
    if (base == FSpeedSamples.size()) return;  // not a whole window yet
    const TSpeedSample from = FSpeedSamples[base];
    FSpeedSamples.erase(FSpeedSamples.begin(), FSpeedSamples.begin() + static_cast<long>(base));
    const double seconds = double(now - from.TimeNs) / 1e9;
    // Example: at 1000 bytes/s over 8.5 s, at least 8500 bytes must have passed since the base
    // sample, or the transfer is stopped.
    if (double(FSpeedBytes - from.Bytes) >= double(FSpeedLimit) * seconds) return;
    const int64_t windowMs = FSpeedWindowNs / 1'000'000;
    // A whole number of seconds is shown as seconds: 8000 gives "8 s", 1500 gives "1500 ms".
    std::string span = windowMs % 1000 == 0 ? std::to_string(windowMs / 1000) + " s" : std::to_string(windowMs) + " ms";
    const int64_t limit = FSpeedLimit;
    StopSpeedGuard();
    FDeadlineNs = 0;
    throw ESockError("Transfer too slow: less than " + std::to_string(limit) + " bytes/s over " + span);
}

void TSocketConnection::HandleSocketEvents(short revents) {
    if (FConnecting) {
        if (revents & (POLLOUT | POLLERR | POLLHUP)) {
            // Connect completed, with its error code.
            int err = 0;
            socklen_t len = sizeof err;
            // SO_ERROR holds the result of the asynchronous connect; when even getsockopt fails,
            // its errno stands in.
            if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            FConnecting = false;
            // Succeeded false or Connected true ends the wait loop in TryConnect.
            Succeeded = err == 0;
            if (Succeeded) {
                Connected = true;
                Fire(OnConnect, this);
            } else {
                FConnectError = SocketErrorFromErrno(err);
                LastErrorNo = FConnectError;
            }
        }
        return;
    }
    if (FListening) {
        if (revents & POLLIN) {
            // Incoming connection.
            Succeeded = true;
            // Done ends the wait in Accept, which then takes the pending connection with accept4.
            Done = true;
            Connected = true;
            Fire(OnAccept, this);
        }
        return;
    }
    if (revents & POLLIN) {
        // Marks the wait as having received data, and lets a handler read it before the waiting
        // routine does.
        Succeeded = true;
        try {
            Fire(OnDataAvailable, this);
        } catch (...) {}
    }
    if ((revents & (POLLRDHUP | POLLHUP)) && !(revents & POLLERR) && FSocket >= 0) {
        // Closed by the peer: replace the socket once no data is left; while
        // data remains the reader finds the end itself.
        char c;
        // A one-byte peek without consuming tells a finished stream (0) from one that still has
        // unread data.
        ssize_t n = recv(FSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
            Succeeded = true;
            FPeerClosed = true;
            RequestCloseSocket();
            // Repeated because RequestCloseSocket's CreateSocket cleared it; ReadLn and
            // CaptureChunks use it to treat the missing socket as an orderly close.
            FPeerClosed = true;
        }
    }
}

// ---- resolution and connection

void TSocketConnection::ResolveHost() {
    StatusMessage(8, "Resolve Host");
    // With a proxy set, the proxy's name is looked up instead of the target host.
    const std::string name = Proxy.empty() ? Host : Proxy;
    FRemoteAddresses.clear();
    TIpAddress literal;
    // A literal address needs no lookup and is used as the only candidate.
    if (TIpAddress::Parse(name, literal)) {
        FRemoteAddresses.push_back(literal);
        return;
    }
    // A name starting with a bracket that Parse did not accept is a malformed IPv6 literal, so it
    // is refused without a lookup.
    if (name.empty() || name.size() >= kIoBufferSize || name.front() == '[') throw ESockError("Host Lookup Failed");
    TimerOn();
    TTimerOffGuard guard{[this] { TimerOff(); }};
    Done = false;
    // The lookup runs on its own thread; WaitStep watches its pipe and sets Done when it finishes.
    FLookup = StartHostLookup(FResolver ? FResolver : TResolver(SystemResolve), name);
    if (!FLookup) throw ESockError("Host Lookup Failed");
    while (!Done && !TimedOut && !Canceled()) WaitStep(0);
    // Taken out of FLookup so that later waits stop polling its pipe; an unfinished lookup keeps
    // running harmlessly on its own reference.
    std::shared_ptr<THostLookup> finished = std::move(FLookup);
    if (TimedOut) throw ESockError("Host Lookup Timed Out");
    if (Canceled()) throw ESockError("Host Lookup Canceled");
    // Succeeded alone could come from elsewhere, so the lookup's own finished flag and result are
    // checked as well.
    if (Succeeded && finished && finished->Finished.load() && finished->Result == 0) {
        FRemoteAddresses = finished->Addresses;
        Fire(OnHostResolved, this);
        return;
    }
    throw ESockError("Host Lookup Failed");
}

// Kept separate from TryConnect so that the connect call can be replaced.
int TSocketConnection::SysConnect(int fd, const void* address, unsigned length) {
    return ::connect(fd, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length));
}

// Returns 0 when connected, a positive socket error code when connect failed at once, and -1 when
// the wait timed out, was canceled or the connect failed later.
int TSocketConnection::TryConnect(const TIpAddress& address) {
    // The spare socket must be of the address's family.
    if (FSocket >= 0 && FFamily != address.Family) {
        close(FSocket);
        FSocket = -1;
    }
    if (FSocket < 0) CreateSocket(false, address.Family);
    sockaddr_storage storage{};
    socklen_t length;
    if (address.Family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(FRemotePort);
        std::memcpy(&a6->sin6_addr, address.Bytes, 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(FRemotePort);
        std::memcpy(&a4->sin_addr, address.Bytes, 4);
        length = sizeof(sockaddr_in);
    }

    Done = false;
    Succeeded = true;
    FConnectError = 0;
    FPeerClosed = false;
    FConnecting = true;
    // A connect that completes at once (as on loopback) needs no wait.
    if (SysConnect(FSocket, &storage, length) == 0) {
        FConnecting = false;
        Connected = true;
        FConnectedAddress = address;
        Fire(OnConnect, this);
    } else if (errno != EINPROGRESS) {
        // Every other result is a failure, EAGAIN included: on a TCP socket it
        // means that no local port is free, which no wait would change (the
        // socket layer this one stands in for reports that as 10055).
        const int err = errno;
        FConnecting = false;
        int code = (err == EAGAIN || err == EWOULDBLOCK) ? 10055 : SocketErrorFromErrno(err);
        // Keeps every immediate failure above 10000, so Connect's positive-result test and
        // RaiseSocketError see a real code: errno 111 unmapped gives 20111.
        if (code <= 10000) code = 20000 + err;
        LastErrorNo = code;
        // Leave a clean socket for the next attempt.
        close(FSocket);
        FSocket = -1;
        CreateSocket(false, address.Family);
        return code;
    }
    {
        TimerOn();
        TTimerOffGuard guard{[this] { TimerOff(); }};
        while (!Connected && !TimedOut && !Canceled() && Succeeded) WaitStep(POLLOUT);
    }
    if (Connected && !TimedOut && !Canceled() && Succeeded) {
        FConnectedAddress = address;
        return 0;
    }
    // The socket may still be half-way through its connect: replace it quietly
    // so that the next attempt starts from a clean socket.
    bool wasConnecting = FConnecting;
    FConnecting = false;
    Connected = false;
    // A socket that got connected but was then timed out or canceled is kept as it is; only one
    // still connecting or failed is replaced.
    if ((wasConnecting || !Succeeded) && FSocket >= 0) {
        close(FSocket);
        FSocket = -1;
        CreateSocket(false, address.Family);
    }
    return -1;
}

void TSocketConnection::Connect() {
    // Later status reports from Cancel are made only on the thread that called Connect last.
    FOwnerThread.store(std::this_thread::get_id());
    StatusMessage(8, "Connecting");
    SetCanceled(false);
    if (Connected) throw ESockError("Already connected");
    for (int pass = 1;; ++pass) {
        try {
            ResolveHost();
        } catch (const ESockError& e) {
            // Timeout and cancel abort Connect at once; any other lookup failure counts as no
            // address and may go to OnInvalidHost.
            if (e.Message() == "Host Lookup Timed Out" || e.Message() == "Host Lookup Canceled") throw;
            FRemoteAddresses.clear();
        }
        if (!FRemoteAddresses.empty()) break;
        if (pass == 1 && OnInvalidHost) {
            bool handled = false;
            OnInvalidHost(this, handled);
            // A handler that set handled gets one retry of the lookup, presumably after changing
            // the host; a second failure throws.
            if (handled) continue;
        }
        throw ESockError("Null Remote Address");
    }
    FRemotePort = static_cast<uint16_t>((Proxy.empty() ? Port : ProxyPort) & 0xFFFF);

    // The addresses are tried in turn, each with the whole TimeOut; a cancel
    // ends the attempts at once.
    int result = -1;
    const size_t count = std::min(FRemoteAddresses.size(), kMaxAddressesTried);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            // A timeout also leaves the canceled state set, since TimerTriggered calls Abort; only
            // a cancel without a timeout stops the remaining addresses.
            if (Canceled() && !TimedOut) break;
            SetCanceled(false);
            TimedOut = false;
        }
        result = TryConnect(FRemoteAddresses[i]);
        if (result == 0) return;
    }
    // Only an immediate failure of the last address tried raises its code; a failure after waiting
    // falls through to the checks below.
    if (result > 0) RaiseSocketError(result);
    Fire(OnConnectionFailed, this);
    // Checked before the canceled state, which a timeout also sets.
    if (TimedOut) throw ESockError("Connection Timed out");
    if (Canceled()) throw ESockError("Connection Canceled");
    // An asynchronous connect error stored by HandleSocketEvents is raised with its code.
    if (FConnectError > 10000) RaiseSocketError(FConnectError);
    throw ESockError("Connection Failed");
}

void TSocketConnection::Disconnect() {
    StatusMessage(8, "Disconnecting");
    RequestCloseSocket();
}

void TSocketConnection::RequestCloseSocket() {
    StatusMessage(4, "Request Close Socket");
    Connected = false;
    FConnecting = false;
    FListening = false;
    if (FSocket < 0) {
        // Without a socket there is nothing to close, but a spare one is still made unless the
        // object is going away.
        if (!Destroying) CreateSocket(false);
        return;
    }
    int s = FSocket;
    FSocket = -1;
    // A close interrupted by a signal is not reported; other failures go through CheckError, which
    // may throw before OnDisconnect.
    if (close(s) != 0 && errno != EINTR) {
        std::string msg;
        CheckError(WSAEWOULDBLOCK, msg);
    }
    if (!IsDestroying()) Fire(OnDisconnect, this);
    // The replacement socket keeps the old family, since CreateSocket reuses FFamily.
    if (!Destroying) CreateSocket(false);
}

uint16_t TSocketConnection::Listen(uint16_t port) {
    // Listening is IPv4 only, so a spare socket of another family is replaced.
    if (FSocket >= 0 && FFamily != AF_INET) {
        close(FSocket);
        FSocket = -1;
    }
    if (FSocket < 0) CreateSocket(false, AF_INET);
    int one = 1;
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only the local machine can connect. Port 0 lets the system choose one, which getsockname
    // reports back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string msg;
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) CheckError(0, msg);
    // Up to 16 pending connections may queue.
    if (listen(FSocket, 16) != 0) CheckError(0, msg);
    socklen_t len = sizeof addr;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    FListening = true;
    Done = false;
    return ntohs(addr.sin_port);
}

int TSocketConnection::Accept() {
    StatusMessage(4, "Accepting");
    while (!Done && !Canceled()) WaitStep(POLLIN);
    if (Canceled()) throw ESockError("Accepting Canceled");
    if (!Succeeded) throw ESockError("Error creating Data Connection");
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // The returned descriptor belongs to the caller; the listening socket stays open for later
    // Accept calls.
    int s = accept4(FSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
        std::string msg;
        CheckError(WSAEWOULDBLOCK, msg);
        throw ESockError("Error creating Data Connection");
    }
    FRemoteAddresses.assign(1, TIpAddress::V4(peer.sin_addr.s_addr));
    FRemotePort = ntohs(peer.sin_port);
    Done = false;  // the next Accept waits for the next connection
    if (Canceled()) {
        close(s);
        SetCanceled(false);
        throw EAbortError("Socket send aborted");
    }
    return s;
}

// ---- sending

void TSocketConnection::DoSendAll(const char* data, size_t length) {
    // The timer is armed once here, so TimeOut bounds the whole send, not each chunk.
    TimerOn();
    TTimerOffGuard guard{[this] { TimerOff(); }};
    size_t off = 0;
    while (off < length && !Canceled()) {
        ssize_t n = FSocket >= 0 ? send(FSocket, data + off, length - off, MSG_NOSIGNAL) : -1;
        // A missing socket becomes a not-connected error, which is then raised.
        if (FSocket < 0) errno = ENOTCONN;
        if (n > 0) {
            off += static_cast<size_t>(n);
            CountTransferred(n);
            continue;
        }
        if (n == 0) break;
        int code = SocketErrorFromErrno(errno);
        LastErrorNo = code;
        // The send buffer is full: wait until the socket is writable, then send the rest.
        if (code == WSAEWOULDBLOCK) {
            WaitStep(POLLOUT);
            continue;
        }
        RaiseSocketError(code);
    }
    if (Canceled()) {
        SetCanceled(false);
        throw EAbortError("Socket send aborted");
    }
}

void TSocketConnection::SendBuffer(const void* data, uint16_t length) {
    StatusMessage(4, "Sending Buffer");
    const char* p = static_cast<const char*>(data);
    size_t len = length;
    // A length of 0 sends the text up to its first NUL byte; without a NUL within 65536 bytes the
    // call is refused.
    if (len == 0) {
        len = strnlen(p, kIoBufferSize);
        if (len >= kIoBufferSize) throw ESockError("Send buffer of 65536 bytes or more");
    }
    DoSendAll(p, len);
}

void TSocketConnection::Write(const std::string& s) {
    StatusMessage(8, "Write");
    if (s.size() >= kIoBufferSize) throw ESockError("Write of 65536 bytes or more");
    StatusMessage(4, "Sending Buffer");
    // Sends only up to the first NUL byte of s.
    DoSendAll(s.data(), strnlen(s.data(), s.size()));
}

void TSocketConnection::Writeln(const std::string& s) {
    StatusMessage(8, "Writeln");
    Write(s + "\r\n");
}

void TSocketConnection::SendFile(const std::string& fileName) {
    StatusMessage(8, "SendFile");
    TFileStream file(fileName, fmOpenRead);
    const int64_t size = file.Size();
    while (!Canceled()) {
        // Each chunk goes out completely through DoSendAll before the next is read; a cancel stops
        // after the current chunk.
        int64_t n = file.Read(FBuffer.data(), static_cast<int64_t>(kIoBufferSize));
        if (n > 0) {
            DoSendAll(FBuffer.data(), static_cast<size_t>(n));
            BytesSent += n;
            Fire(OnPacketSent, this);
        }
        Pump();
        // Ends at end of file, on a read error, or when the position reaches the size taken at the
        // start.
        if (n <= 0 || file.Position() >= size) break;
    }
    if (Canceled()) {
        SetCanceled(false);
        throw EAbortError("Socket send aborted");
    }
}

// ---- receiving

long TSocketConnection::ReceiveChunk(size_t maxBytes) {
    if (FSocket < 0) {
        LastErrorNo = WSAENOTCONN;
        return -1;
    }
    // Never asks for more than the buffer holds; a negative result leaves the mapped code in
    // LastErrorNo for the caller.
    ssize_t n = recv(FSocket, FBuffer.data(), std::min(maxBytes, kIoBufferSize), 0);
    if (n < 0) LastErrorNo = SocketErrorFromErrno(errno);
    if (n > 0) CountTransferred(n);
    return static_cast<long>(n);
}

bool TSocketConnection::DataAvailable() {
    StatusMessage(8, "Data Available");
    if (FSocket < 0) return false;
    char c;
    // True only when at least one byte is waiting; a closed or empty socket gives false.
    return recv(FSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

std::string TSocketConnection::ReadLn() {
    StatusMessage(8, "ReadLn");
    TimerOn();
    TTimerOffGuard guard{[this] { TimerOff(); }};
    // Peeks in small steps so that a long run of short lines does not copy the
    // whole buffer for each of them.
    constexpr size_t kPeekStep = 4096;
    std::string line;
    size_t taken = 0;
    char* buf = FBuffer.data();
    while (!Canceled()) {
        // The whole line, not each peek, is limited to the buffer size.
        if (taken >= kIoBufferSize) throw ESockError("Line longer than 65536 bytes");
        ssize_t n;
        if (FSocket < 0) {
            n = -1;
            errno = ENOTCONN;
        } else {
            // Peeks at most 4096 new bytes after what is already taken, so data past the line end
            // stays unread in the socket.
            n = recv(FSocket, buf + taken, std::min(kPeekStep, kIoBufferSize - taken), MSG_PEEK);
        }
        if (n > 0) {
            const void* lf = memchr(buf + taken, '\n', static_cast<size_t>(n));
            // Example: peeking "OK\r\nabc" finds the line feed at index 3, so 4 bytes are consumed
            // and "abc" stays for the next call.
            size_t take =
                lf ? static_cast<size_t>(static_cast<const char*>(lf) - (buf + taken)) + 1 : static_cast<size_t>(n);
            size_t got = 0;
            while (got < take) {
                ssize_t r = recv(FSocket, buf + taken + got, take - got, 0);
                if (r <= 0) {
                    if (r < 0 && (errno == EINTR)) continue;
                    RaiseSocketError(r == 0 ? WSAENOTCONN : SocketErrorFromErrno(errno));
                }
                got += static_cast<size_t>(r);
            }
            CountTransferred(static_cast<int64_t>(take));
            line.append(buf + taken, take);
            taken += take;
            // The returned line includes its CR and LF.
            if (lf) return line;
            CheckTransferBounds();
            PumpIfDue();
            continue;
        }
        // A peek of 0 bytes means the peer closed; an empty string is returned.
        if (n == 0) return std::string();
        int code = SocketErrorFromErrno(errno);
        LastErrorNo = code;
        if (code == WSAEWOULDBLOCK) {
            WaitStep(POLLIN);
            continue;
        }
        if (code == WSAENOTCONN) {
            // The close notification already replaced the socket: the peer
            // closed in an orderly way, as a peek of 0 bytes says.
            if (FPeerClosed) return std::string();
            RaiseSocketError(code);
        }
        RaiseSocketError(code);
    }
    SetCanceled(false);
    throw EAbortError("Socket readln aborted");
}

void TSocketConnection::CaptureChunks(const std::function<void(const char*, long)>& sink,
                                      const std::function<bool()>& full, const char* abortText, int64_t wireLimit) {
    BytesRecvd = 0;
    FCaptureWireBytes = 0;
    FCaptureEndedByClose = false;
    TimerOn();
    TTimerOffGuard guard{[this] { TimerOff(); }};
    while (!Canceled()) {
        if (full && full()) break;
        // A wire limit of -1 or below means no limit; otherwise the loop stops once that many
        // bytes were received.
        if (wireLimit >= 0 && FCaptureWireBytes >= wireLimit) break;
        // Example: with a limit of 100000 and 65536 already received, at most 34464 bytes are
        // asked for.
        const size_t want =
            wireLimit >= 0
                ? static_cast<size_t>(std::min<int64_t>(wireLimit - FCaptureWireBytes, int64_t(kIoBufferSize)))
                : kIoBufferSize;
        long n = ReceiveChunk(want);
        if (n > 0) {
            FCaptureWireBytes += n;
            sink(FBuffer.data(), n);
            // The timer is rearmed after each chunk, so TimeOut limits the idle time between
            // chunks, not the whole capture.
            TimerOn();
            CheckTransferBounds();
            PumpIfDue();
            continue;
        }
        if (n == 0) {
            FCaptureEndedByClose = true;
            break;
        }
        // The socket was replaced by the close notification; it counts as ended by close only when
        // the peer closed in an orderly way.
        if (LastErrorNo == WSAENOTCONN) {
            FCaptureEndedByClose = FPeerClosed;
            break;
        }
        if (LastErrorNo == WSAEWOULDBLOCK) {
            WaitStep(POLLIN);
            continue;
        }
        RaiseSocketError(LastErrorNo);
    }
    if (Canceled()) {
        FCaptureEndedByClose = false;
        SetCanceled(false);
        throw EAbortError(abortText);
    }
}

void TSocketConnection::CaptureFile(const std::string& fileName) {
    StatusMessage(8, "CaptureFile");
    // The file is created or truncated before any data arrives.
    TFileStream file(fileName, fmCreate);
    CaptureChunks(
        [this, &file](const char* data, long n) {
            file.WriteBuffer(data, n);
            BytesRecvd += n;
            Fire(OnPacketRecvd, this);
        },
        {}, "Socket send aborted");
}

void TSocketConnection::CaptureString(std::string& s, int64_t maxLength) {
    StatusMessage(8, "Capture String");
    s.clear();
    CaptureChunks(
        [this, &s](const char* data, long n) {
            s.append(data, static_cast<size_t>(n));
            BytesRecvd += n;
            Fire(OnPacketRecvd, this);
        },
        [&s, maxLength] { return maxLength != -1 && static_cast<int64_t>(s.size()) >= maxLength; },
        "Socket capture aborted");
}

std::string TSocketConnection::Transaction(const std::string& command) {
    StatusMessage(8, "Transaction");
    // Stays 0 when the reply is empty or does not start with a digit.
    ReplyNumber = 0;
    Writeln(command);
    LastReply = ReadLn();
    if (!LastReply.empty()) {
        StatusMessage(1, LastReply);
        int64_t value = 0;
        int digits = 0;
        // At most 10 leading digits are read, which always fit in int64_t; example: "250 OK" gives
        // 250.
        while (digits < 10 && digits < static_cast<int>(LastReply.size()) && LastReply[digits] >= '0' &&
               LastReply[digits] <= '9') {
            value = value * 10 + (LastReply[digits] - '0');
            ++digits;
        }
        if (digits > 0) {
            // Replies above 32767 are refused because ReplyNumber holds a 16-bit signed value.
            if (value > 32767) throw ESockError("Reply number out of range");
            ReplyNumber = static_cast<int16_t>(value);
        }
    }
    return LastReply;
}

}  // namespace vex
