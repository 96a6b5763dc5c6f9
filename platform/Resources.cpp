/*
 * Keeps one process-wide map of built-in byte blocks, keyed by the upper-cased type and name and
 * guarded by a mutex. Registration, removal and lookup each take the lock for one map operation.
 * TResourceStream finds its resource through FindResource and reads over the registered pointer
 * and size.
 */
#include "platform/Resources.h"

#include "platform/StringList.h"

#include <map>
#include <mutex>
#include <utility>

namespace vex {

namespace {

struct TRegistry {
    std::mutex m;
    std::map<std::pair<std::string, std::string>, TResource> items;  // keys upper-cased
};

TRegistry& Registry() {
    // A function-local static is built on first use, so registrations made from other files'
    // static initialisers find it ready.
    static TRegistry r;
    return r;
}

TResource Lookup(const std::string& type, const std::string& name) {
    TResource found;
    // The message carries the name as the caller spelled it, not upper-cased.
    if (!FindResource(type, name, found)) throw EResNotFound("Resource " + name + " not found");
    return found;
}

}  // namespace

void RegisterResource(const std::string& type, const std::string& name, const uint8_t* data, size_t size) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m);
    // Assigning through operator[] makes a repeated registration replace the earlier one.
    r.items[{UpperCase(type), UpperCase(name)}] = TResource{data, size};
}

bool UnregisterResource(const std::string& type, const std::string& name) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m);
    return r.items.erase({UpperCase(type), UpperCase(name)}) > 0;
}

bool FindResource(const std::string& type, const std::string& name, TResource& found) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.items.find({UpperCase(type), UpperCase(name)});
    if (it == r.items.end()) return false;
    found = it->second;
    return true;
}

// Delegating resolves the resource before the base stream is built, so a missing one throws before
// any stream exists; note the swapped argument order for Lookup.
TResourceStream::TResourceStream(const std::string& name, const std::string& type)
    : TResourceStream(Lookup(type, name)) {}

TResourceStream::TResourceStream(const TResource& res)
    : TReadOnlyMemoryStream(res.Data, static_cast<int64_t>(res.Size)) {}

}  // namespace vex
