/*
 * Keeps one process-wide table of class factories and one of running objects behind a single
 * mutex, reached through Registry(). Registration functions and the scoped helpers edit the
 * factory table. CoCreateInstance copies a factory out under the lock and calls it only after the
 * lock is released. The running-object functions hold one reference per published object. Replaced
 * or removed entries are moved into locals declared before the lock, so their destructors run only
 * after the mutex is released.
 */
#include "messenger/ComRegistry.h"

#include <map>
#include <mutex>

namespace vex {

namespace {

struct TRegistry {
    std::mutex Lock;
    std::map<TGUID, TClassFactory> Classes;
    std::map<TGUID, TComPtr<IUnknown>> Running;
};

TRegistry& Registry() {
    // Allocated and never deleted, so the table stays usable from exit handlers and static
    // destructors that run late.
    static TRegistry* registry = new TRegistry;  // lives until the process ends
    return *registry;
}

TClassFactory Lookup(const TGUID& clsid) {
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Classes.find(clsid);
    // Returns a copy of the factory, empty when the class is unknown, so callers can invoke it
    // without holding the lock.
    return it == r.Classes.end() ? TClassFactory() : it->second;
}

// An empty factory means there was no registration before, so restoring it removes the class
// rather than storing an empty entry.
void Store(const TGUID& clsid, TClassFactory factory) {
    if (factory)
        RegisterComClass(clsid, std::move(factory));
    else
        UnregisterComClass(clsid);
}

}  // namespace

void RegisterComClass(const TGUID& clsid, TClassFactory factory) {
    auto& r = Registry();
    // Declared before the lock guard, so the replaced factory, and anything its captures own, is
    // destroyed after the mutex is released.
    TClassFactory old;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(r.Lock);
    old = std::exchange(r.Classes[clsid], std::move(factory));
}

bool UnregisterComClass(const TGUID& clsid) {
    auto& r = Registry();
    TClassFactory old;
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Classes.find(clsid);
    if (it == r.Classes.end()) return false;
    old = std::move(it->second);
    r.Classes.erase(it);
    return true;
}

bool IsComClassRegistered(const TGUID& clsid) {
    return static_cast<bool>(Lookup(clsid));
}

HRESULT CoCreateInstance(const TGUID& clsid, const TGUID& iid, void** obj) {
    if (!obj) return E_POINTER;
    *obj = nullptr;
    // The factory runs outside the registry lock so that it may use the registry.
    TClassFactory factory = Lookup(clsid);
    // The lock was already released inside Lookup, so the factory may itself register classes or
    // create other objects without deadlocking.
    if (!factory) return REGDB_E_CLASSNOTREG;
    try {
        HRESULT hr = factory(iid, obj);
        // A failing factory never leaves a pointer behind, and a success that produced no object
        // is turned into E_UNEXPECTED.
        if (Failed(hr))
            *obj = nullptr;
        else if (!*obj)
            return E_UNEXPECTED;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT RegisterActiveObject(const TGUID& clsid, IUnknown* obj) {
    if (!obj) return E_POINTER;
    auto& r = Registry();
    TComPtr<IUnknown> old;
    std::lock_guard<std::mutex> lock(r.Lock);
    // The new TComPtr adds the registry's own reference; a previous object for the class is
    // released after unlocking.
    old = std::exchange(r.Running[clsid], TComPtr<IUnknown>(obj));
    return S_OK;
}

bool RevokeActiveObject(const TGUID& clsid) {
    auto& r = Registry();
    TComPtr<IUnknown> old;
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Running.find(clsid);
    if (it == r.Running.end()) return false;
    old = std::move(it->second);
    r.Running.erase(it);
    return true;
}

HRESULT GetActiveObject(const TGUID& clsid, IUnknown** obj) {
    if (!obj) return E_POINTER;
    *obj = nullptr;
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Running.find(clsid);
    if (it == r.Running.end()) return MK_E_UNAVAILABLE;
    *obj = it->second.Get();
    (*obj)->AddRef();
    return S_OK;
}

// The previous factory is captured before the new one replaces it, so the destructor can put it
// back.
TScopedComClass::TScopedComClass(const TGUID& clsid, TClassFactory factory) : FClsid(clsid), FPrevious(Lookup(clsid)) {
    RegisterComClass(clsid, std::move(factory));
}

TScopedComClass::~TScopedComClass() {
    Store(FClsid, std::move(FPrevious));
}

TScopedNoComClass::TScopedNoComClass(const TGUID& clsid) : FClsid(clsid), FPrevious(Lookup(clsid)) {
    UnregisterComClass(clsid);
}

TScopedNoComClass::~TScopedNoComClass() {
    Store(FClsid, std::move(FPrevious));
}

}  // namespace vex
