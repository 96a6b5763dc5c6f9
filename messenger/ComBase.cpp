/*
 * Converts between UTF-8 and UTF-16 text, formats a GUID, reads an integer out of a variant, and
 * implements a connection point that hands events to its subscribed sinks. Advise asks each sink
 * for the event interface as a dispatch interface and stores it under a new cookie, Unadvise
 * removes it by that cookie, and Fire calls Invoke on every stored sink. All three share FSinks
 * under FLock, but Fire calls the sinks only after releasing the lock.
 */
#include "messenger/ComBase.h"

#include <cstdio>

#include "platform/Conversion.h"
#include "platform/Exceptions.h"

namespace vex {

std::string TGUID::ToString() const {
    char buf[40];
    // Braced groups of 8-4-4-4-12 upper-case hex digits make 38 characters, which with the NUL fit
    // in the 40-byte buffer.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                  D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return buf;
}

TWideString Utf8ToWide(std::string_view text) {
    TWideString out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        uint32_t cp;
        size_t len;
        // Bytes that do not decode become U+FFFD; i advances by len even then, so DecodeUtf8 must
        // set len on failure too.
        if (!DecodeUtf8(text, i, cp, len)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair: for U+1F600, 0xF600 >>
            // 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

int32_t VariantToInt(const TOleVariant& v) {
    if (const auto* i = std::get_if<int32_t>(&v)) return *i;
    // A string alternative is converted to UTF-8 and parsed with StrToInt; every other alternative
    // raises the "(Empty)" message.
    if (const auto* s = std::get_if<TWideString>(&v)) return StrToInt(WideToUtf8(*s));
    throw EConvertError("Could not convert variant of type (Empty) into type (Integer)");
}

// ---- TConnectionPoint

HRESULT TConnectionPoint::QueryInterface(const TGUID& iid, void** obj) {
    if (!obj) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *obj = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
}

HRESULT TConnectionPoint::GetConnectionInterface(TGUID* iid) {
    if (!iid) return E_POINTER;
    *iid = FIid;
    return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    // The sink must answer the event interface as a dispatch interface.
    TComPtr<IDispatch> disp;
    // Failure here leaves the cookie at 0 and stores nothing.
    if (Failed(sink->QueryInterface(FIid, disp.PutVoid())) || !disp) return E_NOINTERFACE;
    std::lock_guard<std::mutex> lock(FLock);
    *cookie = FNextCookie++;
    FSinks.emplace_back(*cookie, std::move(disp));
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(uint32_t cookie) {
    // Declared before the lock, so it is destroyed after the lock and the sink's release runs
    // without FLock held.
    TComPtr<IDispatch> removed;  // released after the lock is dropped
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FSinks.begin(); it != FSinks.end(); ++it) {
        if (it->first == cookie) {
            removed = std::move(it->second);
            FSinks.erase(it);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

int TConnectionPoint::Fire(int32_t dispId, const TDispParams& params) {
    std::vector<TComPtr<IDispatch>> sinks;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The sinks are copied under the lock and called outside it, so a sink's Invoke can call
        // Advise or Unadvise without blocking on FLock.
        for (auto& s : FSinks) sinks.push_back(s.second);
    }
    for (auto& s : sinks) {
        // Each sink gets its own copy of params, because Invoke takes them as modifiable.
        TDispParams copy = params;
        s->Invoke(dispId, copy);
    }
    // The count is of sinks called, not of calls that succeeded; the results of Invoke are
    // ignored.
    return static_cast<int>(sinks.size());
}

size_t TConnectionPoint::SinkCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSinks.size();
}

}  // namespace vex
