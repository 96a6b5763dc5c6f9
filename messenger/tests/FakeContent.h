// A stand-in messenger content class for tests: records the URLs it is given,
// answers with a chosen result code, and fires its completion event at once,
// inside the install call (which the wrapper must not let through early).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messenger/ComRegistry.h"
#include "messenger/MessengerContentInstallerLibrary_TLB.h"

namespace vex::test {

// Shared by the test and every instance the factory creates.
struct TFakeContentState {
    int Created = 0;
    std::vector<std::string> Urls;
    HRESULT CallResult = S_OK;        // returned by InstallFromUrl
    bool FireEvent = true;            // fire the completion event inside the call
    HRESULT EventResult = S_OK;       // argument of that event
    int32_t EventCount = -1;          // its second argument (installed smileys); none when negative
    bool WithConnectionPoint = true;  // offer the event connection point
    bool WithContentInterface = true;
    std::vector<TComPtr<TConnectionPoint>> Points;  // one per instance, to fire later
};

class TFakeContent final : public IMessengerContent, public IConnectionPointContainer, private TRefCounted {
public:
    explicit TFakeContent(std::shared_ptr<TFakeContentState> state)
        : FState(std::move(state)), FPoint(new TConnectionPoint(DIID_DMessengerContentEvents)) {
        ++FState->Created;
        FState->Points.push_back(FPoint);
    }
    HRESULT QueryInterface(const TGUID& iid, void** obj) override {
        *obj = nullptr;
        if (iid == IID_IUnknown ||
            (FState->WithContentInterface && (iid == IID_IDispatch || iid == IID_IMessengerContent)))
            *obj = static_cast<IMessengerContent*>(this);
        else if (iid == IID_IConnectionPointContainer && FState->WithConnectionPoint)
            *obj = static_cast<IConnectionPointContainer*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const std::vector<TWideString>&, std::vector<int32_t>*) override { return E_NOTIMPL; }
    HRESULT Invoke(int32_t, TDispParams&) override { return DISP_E_MEMBERNOTFOUND; }
    HRESULT InstallFromUrl(const TWideString& url) override {
        FState->Urls.push_back(WideToUtf8(url));
        if (Failed(FState->CallResult)) return FState->CallResult;
        if (FState->FireEvent) Fire(FState->EventResult);
        return FState->CallResult;
    }
    HRESULT FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) override {
        *point = nullptr;
        if (!(iid == DIID_DMessengerContentEvents)) return CONNECT_E_NOCONNECTION;
        *point = FPoint.Get();
        FPoint->AddRef();
        return S_OK;
    }
    void Fire(HRESULT result) {
        TDispParams p;
        if (FState->EventCount >= 0) p.Args.emplace_back(FState->EventCount);  // last-first
        p.Args.emplace_back(result);
        FPoint->Fire(DISPID_ContentInstalled, p);
    }

private:
    ~TFakeContent() override = default;
    std::shared_ptr<TFakeContentState> FState;
    TComPtr<TConnectionPoint> FPoint;
};

// Registers the fake under the messenger's class for the lifetime of the object.
class TFakeMessenger {
public:
    TFakeMessenger()
        : State(std::make_shared<TFakeContentState>()),
          FRegistration(CLASS_MessengerContentInstaller, MakeClassFactory<TFakeContent>(State)) {}
    std::shared_ptr<TFakeContentState> State;

private:
    TScopedComClass FRegistration;
};

}  // namespace vex::test
