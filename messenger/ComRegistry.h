// The in-process class registry: class identifiers mapped to factories that
// create a new object, plus a table of running objects. Creating a class that
// nobody registered fails with REGDB_E_CLASSNOTREG, as on a machine where the
// server is not installed.
#pragma once

#include <functional>

#include "messenger/ComBase.h"

namespace vex {

// Creates a new object and returns the requested interface of it in *obj
// (with one reference), or a failure code.
using TClassFactory = std::function<HRESULT(const TGUID& iid, void** obj)>;

// Registers (or replaces) the factory of a class.
void RegisterComClass(const TGUID& clsid, TClassFactory factory);
// Removes a registration; returns whether there was one.
bool UnregisterComClass(const TGUID& clsid);
bool IsComClassRegistered(const TGUID& clsid);

// Creates a new instance of a registered class and asks it for iid.
HRESULT CoCreateInstance(const TGUID& clsid, const TGUID& iid, void** obj);

// Running objects: a server may publish an instance that clients attach to.
HRESULT RegisterActiveObject(const TGUID& clsid, IUnknown* obj);
bool RevokeActiveObject(const TGUID& clsid);
// MK_E_UNAVAILABLE when no instance of the class is running.
HRESULT GetActiveObject(const TGUID& clsid, IUnknown** obj);

// Registers a factory for its lifetime and restores the previous registration
// (or none) afterwards; meant for tests.
class TScopedComClass {
public:
    TScopedComClass(const TGUID& clsid, TClassFactory factory);
    ~TScopedComClass();
    TScopedComClass(const TScopedComClass&) = delete;
    TScopedComClass& operator=(const TScopedComClass&) = delete;

private:
    TGUID FClsid;
    TClassFactory FPrevious;
};

// Removes a registration for its lifetime and restores it afterwards; meant for tests.
class TScopedNoComClass {
public:
    explicit TScopedNoComClass(const TGUID& clsid);
    ~TScopedNoComClass();
    TScopedNoComClass(const TScopedNoComClass&) = delete;
    TScopedNoComClass& operator=(const TScopedNoComClass&) = delete;

private:
    TGUID FClsid;
    TClassFactory FPrevious;
};

// Factory helper: creates a T with the arguments and queries it for the interface.
template <class T, class... Args>
TClassFactory MakeClassFactory(Args... args) {
    return [=](const TGUID& iid, void** obj) -> HRESULT {
        if (!obj) return E_POINTER;
        *obj = nullptr;
        T* instance = new T(args...);
        instance->AddRef();
        HRESULT hr = instance->QueryInterface(iid, obj);
        instance->Release();
        return hr;
    };
}

}  // namespace vex
