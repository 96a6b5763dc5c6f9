// The bundled content installer: the messenger-side object registered under the
// messenger's class identifier. InstallFromUrl returns at once; a worker thread
// downloads the pack, checks it and installs it as a smiley theme of Pidgin and
// of KDE's emoticon themes, then the object reports exactly one outcome (0 or
// one failure code per cause) through its connection point on the GUI thread;
// a success also carries the number of smileys the installed theme shows.
#pragma once

#include <chrono>
#include <memory>

#include "messenger/MessengerContentInstallerLibrary_TLB.h"
#include "messenger/PackInstaller.h"

namespace vex {

class TBundledContentInstaller final : public IMessengerContent, public IConnectionPointContainer, private TRefCounted {
public:
    explicit TBundledContentInstaller(TPackInstallOptions options = {});

    HRESULT QueryInterface(const TGUID& iid, void** obj) override;
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }

    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, void** typeInfo) override;
    HRESULT GetIDsOfNames(const std::vector<TWideString>& names, std::vector<int32_t>* dispIds) override;
    // DISPID 1 is InstallFromUrl with the URL as its one argument.
    HRESULT Invoke(int32_t dispId, TDispParams& params) override;

    HRESULT InstallFromUrl(const TWideString& bstrUrl) override;

    HRESULT FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) override;

private:
    ~TBundledContentInstaller() override;
    TPackInstallOptions FOptions;
    TComPtr<TConnectionPoint> FEvents;
};

// The outcome code of one installation, logging a failure's cause as one line
// on standard error. After a success, *installedCount (when given) is the
// number of smileys the installed theme shows in its [default] section.
HRESULT RunPackInstallation(const std::string& url, const TPackInstallOptions& options,
                            int32_t* installedCount = nullptr);

// Registers the bundled installer under CLASS_MessengerContentInstaller.
void RegisterBundledContentInstaller(TPackInstallOptions options = {});
// Registers it only when no server is registered under that class yet. The
// first call also arranges that, when the process exits, running installations
// are cancelled and waited for (a few seconds at most), so that none of them
// is cut off halfway or outlives what it uses.
void EnsureContentInstallerRegistered();

// Installations still running on worker threads.
int ActiveContentInstallations();
// Waits until no installation runs (their outcomes may still be queued for the
// GUI thread); returns false on timeout.
bool WaitForContentInstallations(std::chrono::milliseconds timeout);

}  // namespace vex
