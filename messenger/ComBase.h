// In-process stand-in for the component object model the messenger's installer
// speaks: HRESULT codes, class and interface identifiers, reference-counted
// interfaces with QueryInterface, late-bound dispatch, connection points for
// event sinks, and wide strings (UTF-16, as BSTRs carry them).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vex {

// ---- result codes

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t code) {
    return static_cast<HRESULT>(code);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
constexpr HRESULT MK_E_UNAVAILABLE = MakeHResult(0x800401E3u);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// ---- identifiers

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
        if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.D4[i] != b.D4[i]) return false;
        return true;
    }
    friend constexpr bool operator<(const TGUID& a, const TGUID& b) {
        if (a.D1 != b.D1) return a.D1 < b.D1;
        if (a.D2 != b.D2) return a.D2 < b.D2;
        if (a.D3 != b.D3) return a.D3 < b.D3;
        for (int i = 0; i < 8; ++i)
            if (a.D4[i] != b.D4[i]) return a.D4[i] < b.D4[i];
        return false;
    }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
    std::string ToString() const;
};

namespace detail {
constexpr uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    throw "invalid hex digit in identifier";  // compile-time error in constant expressions
}
constexpr uint32_t HexRun(std::string_view s, size_t pos, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16 + HexDigit(s[pos + i]);
    return v;
}
}  // namespace detail

// Parses the registry form "{F06608C7-1874-4EEA-B3B2-DF99EBB144B8}".
constexpr TGUID StringToGUID(std::string_view s) {
    if (s.size() != 38 || s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw "malformed identifier";
    TGUID g;
    g.D1 = detail::HexRun(s, 1, 8);
    g.D2 = static_cast<uint16_t>(detail::HexRun(s, 10, 4));
    g.D3 = static_cast<uint16_t>(detail::HexRun(s, 15, 4));
    g.D4[0] = static_cast<uint8_t>(detail::HexRun(s, 20, 2));
    g.D4[1] = static_cast<uint8_t>(detail::HexRun(s, 22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(detail::HexRun(s, 25 + 2 * i, 2));
    return g;
}

constexpr TGUID IID_IUnknown = StringToGUID("{00000000-0000-0000-C000-000000000046}");
constexpr TGUID IID_IDispatch = StringToGUID("{00020400-0000-0000-C000-000000000046}");
constexpr TGUID IID_IConnectionPoint = StringToGUID("{B196B286-BAB4-101A-B69C-00AA00341D07}");
constexpr TGUID IID_IConnectionPointContainer = StringToGUID("{B196B284-BAB4-101A-B69C-00AA00341D07}");

// ---- wide strings and variants

using TWideString = std::u16string;
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
TWideString Utf8ToWide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::u16string_view text);

// The subset of variant kinds the event interface carries.
using TOleVariant = std::variant<std::monostate, int32_t, TWideString>;
// Integer value of a variant: integers as they are, text as a whole number;
// raises EConvertError when there is none.
int32_t VariantToInt(const TOleVariant& v);

// ---- interfaces

class IUnknown {
public:
    virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// Arguments of a dispatch call, in calling-convention order: Args[0] is the
// LAST declared argument.
struct TDispParams {
    std::vector<TOleVariant> Args;
};

constexpr int32_t DISPID_UNKNOWN = -1;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, void** typeInfo) = 0;
    virtual HRESULT GetIDsOfNames(const std::vector<TWideString>& names, std::vector<int32_t>* dispIds) = 0;
    virtual HRESULT Invoke(int32_t dispId, TDispParams& params) = 0;
};

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(TGUID* iid) = 0;
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
public:
    virtual HRESULT FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) = 0;
};

// ---- smart pointer

// Holds one reference to an interface; releases it on reset and destruction.
template <class T>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit TComPtr(T* p) : FPtr(p) {
        if (FPtr) FPtr->AddRef();
    }
    TComPtr(const TComPtr& o) : TComPtr(o.FPtr) {}
    TComPtr(TComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    ~TComPtr() { Reset(); }
    TComPtr& operator=(TComPtr o) noexcept {
        std::swap(FPtr, o.FPtr);
        return *this;
    }

    // Adopts a pointer that already carries a reference for us.
    static TComPtr Attach(T* p) {
        TComPtr r;
        r.FPtr = p;
        return r;
    }
    void Reset() {
        if (T* p = std::exchange(FPtr, nullptr)) p->Release();
    }
    // Address to receive an out-parameter reference; releases the current one first.
    T** Put() {
        Reset();
        return &FPtr;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

    // QueryInterface for another interface; null when it is not supported.
    template <class U>
    HRESULT As(const TGUID& iid, TComPtr<U>* out) const {
        if (!FPtr) return E_POINTER;
        return FPtr->QueryInterface(iid, out->PutVoid());
    }

private:
    T* FPtr = nullptr;
};

// Thread-safe reference count for implementation classes: derive, and forward
// AddRef/Release to DoAddRef/DoRelease. The object deletes itself at zero.
class TRefCounted {
public:
    TRefCounted() = default;
    TRefCounted(const TRefCounted&) = delete;
    TRefCounted& operator=(const TRefCounted&) = delete;

protected:
    virtual ~TRefCounted() = default;
    uint32_t DoAddRef() { return ++FRefCount; }
    uint32_t DoRelease() {
        uint32_t n = --FRefCount;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<uint32_t> FRefCount{0};
};

// A connection point for one dispatch event interface: keeps the advised sinks
// and calls Invoke on each of them when the owner fires an event. The sinks are
// called on the firing thread, outside the point's lock.
class TConnectionPoint final : public IConnectionPoint, private TRefCounted {
public:
    explicit TConnectionPoint(const TGUID& eventIid) : FIid(eventIid) {}

    HRESULT QueryInterface(const TGUID& iid, void** obj) override;
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }
    HRESULT GetConnectionInterface(TGUID* iid) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    // Calls every advised sink with the event; returns how many were called.
    int Fire(int32_t dispId, const TDispParams& params);
    size_t SinkCount() const;

private:
    TGUID FIid;
    mutable std::mutex FLock;
    uint32_t FNextCookie = 1;
    std::vector<std::pair<uint32_t, TComPtr<IDispatch>>> FSinks;
};

}  // namespace vex
