#include "platform/Resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace vex {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

struct TRegistry {
    std::mutex m;
    std::map<std::pair<std::string, std::string>, TResource> items;  // keys upper-cased
};

TRegistry& Registry() {
    static TRegistry r;
    return r;
}

TResource Lookup(const std::string& type, const std::string& name) {
    TResource found;
    if (!FindResource(type, name, found)) throw EResNotFound("Resource " + name + " not found");
    return found;
}

}  // namespace

void RegisterResource(const std::string& type, const std::string& name, const uint8_t* data, size_t size) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.items[{Upper(type), Upper(name)}] = TResource{data, size};
}

bool UnregisterResource(const std::string& type, const std::string& name) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m);
    return r.items.erase({Upper(type), Upper(name)}) > 0;
}

bool FindResource(const std::string& type, const std::string& name, TResource& found) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.items.find({Upper(type), Upper(name)});
    if (it == r.items.end()) return false;
    found = it->second;
    return true;
}

TResourceStream::TResourceStream(const std::string& name, const std::string& type)
    : TResourceStream(Lookup(type, name)) {}

TResourceStream::TResourceStream(const TResource& res)
    : TReadOnlyMemoryStream(res.Data, static_cast<int64_t>(res.Size)) {}

}  // namespace vex
