/*
 * Provides the client-side wrapper for the content installer, plus helpers that turn HRESULTs into
 * text and exceptions. TOleServer obtains a server object according to ConnectKind and subscribes
 * a TServerEventDispatch sink to its connection point. The sink and the wrapper share a
 * TServerEventLink, and the sink reaches the wrapper only through a weak reference to it, on the
 * dispatcher. TMessengerContentInstaller connects on first use and forwards InstallFromUrl to the
 * server. In InvokeEvent it turns the ContentInstalled arguments into a result code and an
 * installed count before calling OnContentInstalled.
 */
#include "messenger/MessengerContentInstallerLibrary_TLB.h"

#include <algorithm>
#include <cstdio>

#include "messenger/ComRegistry.h"
#include "platform/Dispatcher.h"

namespace vex {

namespace {
const char* const kNotConnected =
    "DefaultInterface is NULL. Component is not connected to Server. You must call 'Connect' or 'ConnectTo' "
    "before this operation";
}  // namespace

std::string HResultText(HRESULT hr) {
    switch (hr) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation";
    case E_INVALIDARG: return "The parameter is incorrect";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation (or class object is remote)";
    case MK_E_UNAVAILABLE: return "Operation unavailable";
    case CONNECT_E_NOCONNECTION: return "The connection does not exist";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case MSGR_E_DOWNLOAD: return "The pack could not be downloaded";
    case MSGR_E_TOOLARGE: return "The pack is too large";
    case MSGR_E_NOTAPACK: return "The file is not an emoticon pack";
    case MSGR_E_UNSAFEENTRY: return "The pack contains an unsafe entry";
    case MSGR_E_BADTHEME: return "The pack's theme file is missing or malformed";
    case MSGR_E_BADIMAGE: return "The pack contains a missing or broken image";
    case MSGR_E_CANNOTWRITE: return "The emoticon theme folders cannot be written";
    default: break;
    }
    char buf[48];
    // Codes without a message show their hex value, so 0x8000ABCD gives "Unspecified error
    // (0x8000ABCD)"; 48 bytes hold the longest such text.
    std::snprintf(buf, sizeof buf, "Unspecified error (0x%08X)", static_cast<uint32_t>(hr));
    return buf;
}

HRESULT OleCheck(HRESULT hr) {
    // Successful codes, S_FALSE included, pass through unchanged.
    if (Failed(hr)) throw EOleSysError(hr);
    return hr;
}

// ---- TServerEventDispatch

HRESULT TServerEventDispatch::QueryInterface(const TGUID& iid, void** obj) {
    if (!obj) return E_POINTER;
    // Answering for the event interface as well lets a source that queries for it get this
    // dispatch.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == FEventIid) {
        *obj = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
}

HRESULT TServerEventDispatch::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT TServerEventDispatch::GetTypeInfo(uint32_t, void** typeInfo) {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT TServerEventDispatch::GetIDsOfNames(const std::vector<TWideString>&, std::vector<int32_t>*) {
    return E_NOTIMPL;
}

HRESULT TServerEventDispatch::Invoke(int32_t dispId, TDispParams& params) {
    // Arguments arrive last-first; the wrapper wants them in declared order.
    const size_t n = params.Args.size();
    std::vector<TOleVariant> args(n);
    // Args {42, 0} become args {0, 42}, so args[0] is the first declared argument, the result
    // code.
    for (size_t i = 0; i < n; ++i) args[i] = params.Args[n - 1 - i];
    // The wrapper is reached on the GUI thread, after the current call has
    // returned, and only while its connection still exists.
    Dispatcher().Post([link = FLink, dispId, args]() mutable {
        // The weak link has expired or has a null Server once the wrapper disconnects, so events
        // still queued then are dropped.
        if (auto l = link.lock())
            if (l->Server) l->Server->InvokeEvent(dispId, args);
    });
    // The event interface has no by-reference arguments: the values copied
    // back are the ones received.
    for (size_t i = 0; i < n; ++i) params.Args[n - 1 - i] = args[i];
    return S_OK;
}

// ---- TOleServer

void TOleServer::Loaded() {
    if (AutoConnect) Connect();
}

TComPtr<IUnknown> TOleServer::GetServer(const TGUID& clsid) {
    TComPtr<IUnknown> punk;
    switch (ConnectKind) {
    case ckNewInstance: OleCheck(CoCreateInstance(clsid, IID_IUnknown, punk.PutVoid())); break;
    case ckRunningOrNew:
        // Attaches to a running instance when one is published and otherwise creates a new one;
        // only a failed creation is raised.
        if (Failed(GetActiveObject(clsid, punk.Put()))) OleCheck(CoCreateInstance(clsid, IID_IUnknown, punk.PutVoid()));
        break;
    case ckRunningInstance: OleCheck(GetActiveObject(clsid, punk.Put())); break;
    case ckRemote:
        // Servers live in this process only.
        OleCheck(E_NOTIMPL);
        break;
    // Leaves punk null, which Connect treats as nothing to connect.
    case ckAttachToInterface: break;  // the interface comes through ConnectTo
    }
    return punk;
}

void TOleServer::ConnectEvents(IUnknown* server, const TGUID& eventIid) {
    DisconnectEvents();
    // A null server only clears the previous subscription.
    if (!server) return;
    FLink = std::make_shared<TServerEventLink>();
    FLink->Server = this;
    TComPtr<IConnectionPointContainer> container;
    // A server without a connection point or the matching event interface stays usable without
    // events; none of these failures is raised.
    if (Failed(server->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) || !container) return;
    TComPtr<IConnectionPoint> point;
    if (Failed(container->FindConnectionPoint(eventIid, point.Put())) || !point) return;
    TComPtr<TServerEventDispatch> sink(new TServerEventDispatch(eventIid, FLink));
    uint32_t cookie = 0;
    if (Failed(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie))) return;
    FEventsConnection = std::move(point);
    FEventsCookie = cookie;
}

void TOleServer::DisconnectEvents() {
    if (FLink) {
        // Clearing Server before unadvising makes events already posted to the dispatcher find no
        // wrapper.
        FLink->Server = nullptr;
        FLink.reset();
    }
    if (FEventsConnection) {
        FEventsConnection->Unadvise(FEventsCookie);
        FEventsConnection.Reset();
        FEventsCookie = 0;
    }
}

// ---- TMessengerContentInstaller

TMessengerContentInstaller::TMessengerContentInstaller(TComponent* owner) : TOleServer(owner) {
    AutoConnect = false;
    ConnectKind = ckNewInstance;
}

TMessengerContentInstaller::~TMessengerContentInstaller() {
    // Marking destruction and dropping the handler first keeps any event handled during Disconnect
    // from reaching an owner that is going away.
    BeginDestroy();
    OnContentInstalled = nullptr;
    Disconnect();
}

void TMessengerContentInstaller::Connect() {
    // When already connected this returns at once, so repeated calls keep a single subscription.
    if (FIntf) return;
    TComPtr<IUnknown> punk = GetServer(CLASS_MessengerContentInstaller);
    if (!punk) return;
    // Events are subscribed before the interface is obtained; if the query then fails, the
    // subscription is undone before the error is thrown.
    ConnectEvents(punk.Get(), DIID_DMessengerContentEvents);
    TComPtr<IMessengerContent> intf;
    HRESULT hr = punk.As(IID_IMessengerContent, &intf);
    if (Failed(hr) || !intf) {
        // Without the interface nothing may stay subscribed.
        DisconnectEvents();
        OleCheck(Failed(hr) ? hr : E_NOINTERFACE);
    }
    FIntf = std::move(intf);
}

void TMessengerContentInstaller::ConnectTo(IMessengerContent* svrIntf) {
    Disconnect();
    if (!svrIntf) return;
    // The wrapper takes its own reference; the caller keeps its own.
    FIntf = TComPtr<IMessengerContent>(svrIntf);
    ConnectEvents(FIntf.Get(), DIID_DMessengerContentEvents);
}

void TMessengerContentInstaller::Disconnect() {
    // Cleared even when not connected, so a stale count never outlives a connection.
    FInstalledCount = -1;
    if (!FIntf) return;
    DisconnectEvents();
    FIntf.Reset();
}

IMessengerContent* TMessengerContentInstaller::DefaultInterface() {
    if (!FIntf) Connect();
    // Still unconnected, for example with ckAttachToInterface and no ConnectTo, so the call cannot
    // proceed.
    if (!FIntf) throw EOleError(kNotConnected);
    return FIntf.Get();
}

void TMessengerContentInstaller::InstallFromUrl(const std::string& url) {
    // A failure to start raises EOleSysError; the installation's own outcome comes later through
    // OnContentInstalled.
    OleCheck(DefaultInterface()->InstallFromUrl(Utf8ToWide(url)));
}

void TMessengerContentInstaller::InvokeEvent(int32_t dispId, std::vector<TOleVariant>& args) {
    if (dispId != DISPID_ContentInstalled || IsDestroying() || !OnContentInstalled) return;
    // A malformed event from a foreign server is reported as a failure rather
    // than dropped or taken for success.
    int32_t result = DISP_E_BADPARAMCOUNT;
    if (!args.empty()) {
        try {
            result = VariantToInt(args[0]);
        } catch (const Exception&) {
            result = DISP_E_TYPEMISMATCH;
        }
    }
    // The optional count of installed smileys; anything but a whole number
    // from 0 up counts as none.
    FInstalledCount = -1;
    if (args.size() >= 2) {
        try {
            // Negative counts clamp to -1, so -5 reads as none; a failed conversion also leaves
            // -1.
            FInstalledCount = std::max<int32_t>(VariantToInt(args[1]), -1);
        } catch (const Exception&) {}
    }
    OnContentInstalled(this, result);
}

}  // namespace vex
