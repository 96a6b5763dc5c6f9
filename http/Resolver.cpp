/*
 * Provides IP address values, a system resolver built on getaddrinfo, a default resolver for the
 * whole process that can be replaced, and a host lookup that runs on its own thread.
 * StartHostLookup copies the resolver and host name into a detached thread, which shares one
 * THostLookup with the caller through a shared_ptr. When the lookup is done, the thread writes the
 * result code and the addresses, sets Finished, and writes one byte into the object's non-blocking
 * pipe so a waiter on the read end wakes up. The object and its pipe are freed once both the
 * caller and the thread have released it.
 */
#include "http/Resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "http/SocketErrors.h"

namespace vex {

namespace {

// Guards gDefaultResolver, which can be set and read from different threads.
std::mutex gResolverMutex;
TResolver gDefaultResolver;

}  // namespace

// Takes the four bytes as given, already in network order.
TIpAddress TIpAddress::V4(uint32_t networkOrder) {
    TIpAddress a;
    a.Family = AF_INET;
    std::memcpy(a.Bytes, &networkOrder, 4);
    return a;
}

bool TIpAddress::Parse(const std::string& textIn, TIpAddress& address) {
    std::string text = textIn;
    const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    if (bracketed) text = text.substr(1, text.size() - 2);
    // A text with a NUL byte is refused, because c_str would cut it off at that byte and a
    // different address would be parsed.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    TIpAddress a;
    in_addr v4{};
    if (!bracketed && inet_aton(text.c_str(), &v4) != 0) {
        address = V4(v4.s_addr);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.Bytes) == 1) {
        a.Family = AF_INET6;
        address = a;
        return true;
    }
    return false;
}

std::string TIpAddress::ToString() const {
    char buf[INET6_ADDRSTRLEN] = {};
    // For any other family the zeroed buffer gives an empty string.
    if (Family == AF_INET || Family == AF_INET6) inet_ntop(Family, Bytes, buf, sizeof buf);
    return buf;
}

bool TIpAddress::operator==(const TIpAddress& other) const {
    // All of Bytes is compared, not only the bytes used by the family.
    return Family == other.Family && std::memcmp(Bytes, other.Bytes, sizeof Bytes) == 0;
}

int SystemResolve(const std::string& host, std::vector<TIpAddress>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // A getaddrinfo failure becomes a socket error code, and in that case nothing is added to
    // addresses.
    if (rc != 0) return SocketErrorFromLookup(rc);
    // Keeps the first kMaxAddressesTried distinct IPv4 and IPv6 addresses in the order the system
    // returned them. Other families are skipped.
    for (addrinfo* p = res; p && addresses.size() < kMaxAddressesTried; p = p->ai_next) {
        if (!p->ai_addr) continue;
        TIpAddress a;
        if (p->ai_family == AF_INET) {
            a = TIpAddress::V4(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        } else if (p->ai_family == AF_INET6) {
            a.Family = AF_INET6;
            std::memcpy(a.Bytes, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
    }
    freeaddrinfo(res);
    return addresses.empty() ? 11004 : 0;
}

void SetDefaultResolver(TResolver resolver) {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    gDefaultResolver = std::move(resolver);
}

TResolver DefaultResolver() {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    // The copy is returned under the lock, so callers can run it without holding the mutex. An
    // empty function falls back to SystemResolve.
    if (gDefaultResolver) return gDefaultResolver;
    return SystemResolve;
}

THostLookup::~THostLookup() {
    if (PipeFds[0] >= 0) close(PipeFds[0]);
    if (PipeFds[1] >= 0) close(PipeFds[1]);
}

std::shared_ptr<THostLookup> StartHostLookup(const TResolver& resolver, const std::string& name) {
    auto lookup = std::make_shared<THostLookup>();
    // When the pipe cannot be created, nullptr is returned and no thread is started.
    if (pipe2(lookup->PipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::thread([lookup, resolver, name] {
        std::vector<TIpAddress> found;
        int rc;
        try {
            rc = resolver(name, found);
        } catch (...) {
            // An exception from the resolver is reported as a failed lookup instead of ending the
            // thread.
            rc = WSAHOST_NOT_FOUND;
        }
        // Only usable addresses count, and only so many of them.
        std::vector<TIpAddress> usable;
        for (const TIpAddress& a : found)
            if ((a.Family == AF_INET || a.Family == AF_INET6) && usable.size() < kMaxAddressesTried)
                usable.push_back(a);
        // A resolver that reports success but gives no usable address still counts as a failed
        // lookup.
        if (rc == 0 && usable.empty()) rc = WSAHOST_NOT_FOUND;
        lookup->Result = rc;
        lookup->Addresses = std::move(usable);
        // Result and Addresses are written before this store, so a reader that sees Finished set
        // also sees them.
        lookup->Finished.store(true);
        char c = 1;
        // The one byte only wakes a waiter. Its result is ignored, and because the pipe is
        // non-blocking the write cannot block the thread.
        ssize_t ignored = write(lookup->PipeFds[1], &c, 1);
        (void)ignored;
    }).detach();
    return lookup;
}

}  // namespace vex
