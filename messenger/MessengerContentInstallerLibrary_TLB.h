// Client side of the messenger's content installer: its identifiers, the
// IMessengerContent interface (one call that takes a content URL), the event
// sink TServerEventDispatch, and the wrapper component TMessengerContentInstaller
// through which the main window installs a pack. The install call returns at
// once; the outcome arrives later as OnContentInstalled on the GUI event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "messenger/ComBase.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"

namespace vex {

// ---- identifiers

// The messenger's content installer class.
constexpr TGUID CLASS_MessengerContentInstaller = StringToGUID("{F06608C7-1874-4EEA-B3B2-DF99EBB144B8}");
// Its default interface.
constexpr TGUID IID_IMessengerContent = StringToGUID("{83B2A407-22B9-4842-97C6-DE30EC6DAC3E}");
// Its event interface (dispatch only): DISPID 0 reports the outcome of an
// installation, its first argument the result code. A server may add a second
// argument after a success: how many smileys the installed theme shows, which
// can be fewer than the pack announced when its theme file had to be
// normalised. A server that sends only the result code is understood too
// (TMessengerContentInstaller::InstalledCount is then -1).
constexpr TGUID DIID_DMessengerContentEvents = StringToGUID("{51A01E38-7505-401B-ABC9-F460E1499728}");

constexpr int32_t DISPID_ContentInstalled = 0;

// ---- result codes of the bundled installer, one per cause of failure

constexpr HRESULT MSGR_E_DOWNLOAD = MakeHResult(0x80040301u);     // the pack could not be downloaded
constexpr HRESULT MSGR_E_TOOLARGE = MakeHResult(0x80040302u);     // the pack exceeds a size or count limit
constexpr HRESULT MSGR_E_NOTAPACK = MakeHResult(0x80040303u);     // not an archive holding one theme folder
constexpr HRESULT MSGR_E_UNSAFEENTRY = MakeHResult(0x80040304u);  // an entry that would escape or is not a plain file
constexpr HRESULT MSGR_E_BADTHEME = MakeHResult(0x80040305u);     // the theme file is missing or malformed
constexpr HRESULT MSGR_E_BADIMAGE = MakeHResult(0x80040306u);  // an image named by the theme is missing or not an image
constexpr HRESULT MSGR_E_CANNOTWRITE = MakeHResult(0x80040307u);  // the theme folders cannot be written

// Text of a result code ("Class not registered", ...); unknown codes give
// "Unspecified error" followed by the code in hex.
std::string HResultText(HRESULT hr);

// ---- exceptions

// Raised by the wrapper when it has no interface to call.
VEX_DECLARE_EXCEPTION(EOleError, Exception);

// A failure code returned by the server, raised to the caller.
class EOleSysError : public EOleError {
public:
    explicit EOleSysError(HRESULT code) : EOleError(HResultText(code)), FErrorCode(code) {}
    HRESULT ErrorCode() const { return FErrorCode; }

private:
    HRESULT FErrorCode;
};

// Raises EOleSysError for a failure code; returns success codes.
HRESULT OleCheck(HRESULT hr);

// ---- the content interface

class IMessengerContent : public IDispatch {
public:
    // Starts installing the content at the URL; the outcome is reported later
    // through the event interface. A failure code means nothing was started.
    virtual HRESULT InstallFromUrl(const TWideString& bstrUrl) = 0;
};

// ---- wrapper

enum TConnectKind { ckRunningOrNew, ckNewInstance, ckRunningInstance, ckRemote, ckAttachToInterface };

class TOleServer;

// What a sink needs to reach its wrapper: valid while the wrapper holds the
// connection the sink was made for, gone once it disconnects.
struct TServerEventLink {
    TOleServer* Server = nullptr;
};

// Event sink advised at the server's connection point. Invoke may be called on
// any thread; it hands the event to the GUI event loop, where the wrapper sees it
// unless the connection has been dropped in the meantime.
class TServerEventDispatch final : public IDispatch, private TRefCounted {
public:
    TServerEventDispatch(const TGUID& eventIid, std::weak_ptr<TServerEventLink> link)
        : FEventIid(eventIid), FLink(std::move(link)) {}

    HRESULT QueryInterface(const TGUID& iid, void** obj) override;
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, void** typeInfo) override;
    HRESULT GetIDsOfNames(const std::vector<TWideString>& names, std::vector<int32_t>* dispIds) override;
    HRESULT Invoke(int32_t dispId, TDispParams& params) override;

private:
    TGUID FEventIid;
    std::weak_ptr<TServerEventLink> FLink;
};

// Base of client wrappers: how to reach the server (AutoConnect, ConnectKind)
// and the event plumbing shared by every wrapper.
class TOleServer : public TComponent {
public:
    explicit TOleServer(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TOleServer"; }

    // Connect as soon as the component has been set up.
    bool AutoConnect = false;
    // ckRemote fails with E_NOTIMPL: servers live in this process only.
    TConnectKind ConnectKind = ckRunningOrNew;

    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // Called once the owner has set the properties: connects when AutoConnect is on.
    void Loaded();

    // Receives the events of the server on the GUI thread. Args[0] is the first
    // declared argument of the event.
    virtual void InvokeEvent(int32_t dispId, std::vector<TOleVariant>& args) = 0;

protected:
    // Creates or finds the server object as ConnectKind says; raises EOleSysError.
    TComPtr<IUnknown> GetServer(const TGUID& clsid);
    // Subscribes a fresh sink at the server's connection point for eventIid; a
    // server without that connection point simply sends no events.
    void ConnectEvents(IUnknown* server, const TGUID& eventIid);
    // Drops the subscription; events of that connection still queued are discarded.
    void DisconnectEvents();

private:
    std::shared_ptr<TServerEventLink> FLink;
    TComPtr<IConnectionPoint> FEventsConnection;
    uint32_t FEventsCookie = 0;
};

using TContentInstalledEvent = std::function<void(TObject* sender, int32_t lhrResult)>;

class TMessengerContentInstaller : public TOleServer {
public:
    explicit TMessengerContentInstaller(TComponent* owner = nullptr);
    ~TMessengerContentInstaller() override;
    std::string ClassName() const override { return "TMessengerContentInstaller"; }

    // If no interface is held: creates the server (ConnectKind), subscribes the
    // event sink and keeps the server's IMessengerContent.
    void Connect() override;
    // Uses an interface obtained elsewhere (ckAttachToInterface).
    void ConnectTo(IMessengerContent* svrIntf);
    // If an interface is held: unsubscribes the sink and releases the interface.
    // Events of the released instance are never reported.
    void Disconnect() override;
    // The held interface, connecting first if needed; raises EOleError when
    // there is still none.
    IMessengerContent* DefaultInterface();
    bool Connected() const { return static_cast<bool>(FIntf); }

    // Hands the URL to the server; a failure code is raised as EOleSysError.
    void InstallFromUrl(const std::string& url);

    // The smiley count the server sent with the completion event now being
    // reported (read it inside OnContentInstalled); -1 when that event carried
    // none (a server that sends only the result code, or a value that is not a
    // count), and after Disconnect.
    int32_t InstalledCount() const { return FInstalledCount; }

    TContentInstalledEvent OnContentInstalled;

    void InvokeEvent(int32_t dispId, std::vector<TOleVariant>& args) override;

private:
    TComPtr<IMessengerContent> FIntf;
    int32_t FInstalledCount = -1;
};

}  // namespace vex
