// Name lookup for socket connections: IPv4 and IPv6 addresses, the replaceable
// resolver (the system's getaddrinfo by default; tests inject their own so that
// no DNS query ever leaves the machine), and one lookup run on a helper thread
// whose completion a connection's wait can poll for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vex {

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

// Name lookup: fills the host's addresses, IPv6 and IPv4, in the order they are
// to be tried, and returns 0, or returns a socket error code (11001 ...). Runs
// on a helper thread.
using TResolver = std::function<int(const std::string& host, std::vector<TIpAddress>& addresses)>;
// The system resolver (getaddrinfo for both families, in its order, without
// repeats, at most kMaxAddressesTried of them).
int SystemResolve(const std::string& host, std::vector<TIpAddress>& addresses);
// At most this many addresses of one host are tried by Connect.
constexpr size_t kMaxAddressesTried = 16;
// Resolver used by objects created afterwards; an empty one restores SystemResolve.
void SetDefaultResolver(TResolver resolver);
// The resolver that SetDefaultResolver set last, else SystemResolve.
TResolver DefaultResolver();

// One lookup on a helper thread. The thread holds its own reference, so a
// lookup that its starter abandons (timeout, cancel, destruction) finishes
// harmlessly. Once the thread has stored the result it sets Finished and
// writes a byte into the pipe, so that a wait polling ReadFd() wakes up.
struct THostLookup {
    THostLookup() = default;
    THostLookup(const THostLookup&) = delete;
    THostLookup& operator=(const THostLookup&) = delete;
    ~THostLookup();
    int ReadFd() const { return PipeFds[0]; }

    int PipeFds[2] = {-1, -1};
    std::atomic<bool> Finished{false};
    int Result = 0;                     // 0 or a socket error code
    std::vector<TIpAddress> Addresses;  // usable ones only, at most kMaxAddressesTried
};

// Starts resolver(name) on a helper thread. A resolver that throws, or that
// reports success without a usable address, gives 11001 (host not found).
// Returns null when no pipe can be made.
std::shared_ptr<THostLookup> StartHostLookup(const TResolver& resolver, const std::string& name);

}  // namespace vex
