/*
 * Implements the in-process content installer object and the bookkeeping around its background
 * work. InstallFromUrl copies the URL, options and connection point, then starts a detached worker
 * that runs RunPackInstallation. The worker posts the outcome to the dispatcher, where the
 * connection point fires ContentInstalled to every sink. A global counter, raised and lowered by
 * TWorkerGuard, tracks running workers for ActiveContentInstallations and
 * WaitForContentInstallations. EnsureContentInstallerRegistered ties that wait to process exit.
 */
#include "messenger/ContentInstaller.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "messenger/ComRegistry.h"
#include "platform/Dispatcher.h"

namespace vex {

namespace {

constexpr int32_t kDispIdInstallFromUrl = 1;

// Counts the worker threads so that tests and shutdown can wait for them.
struct TWorkers {
    std::mutex Lock;
    std::condition_variable Idle;
    int Running = 0;
};

TWorkers& Workers() {
    // Allocated and never deleted, so the exit handler installed below can still lock and wait on
    // it late in shutdown.
    static TWorkers* workers = new TWorkers;  // lives until the process ends
    return *workers;
}

class TWorkerGuard {
public:
    TWorkerGuard() {
        std::lock_guard<std::mutex> lock(Workers().Lock);
        ++Workers().Running;
    }
    ~TWorkerGuard() {
        std::lock_guard<std::mutex> lock(Workers().Lock);
        // Waiters are woken only when the last worker leaves, which is the only state
        // WaitForContentInstallations waits for.
        if (--Workers().Running == 0) Workers().Idle.notify_all();
    }
};

}  // namespace

namespace {

// Writes one line on standard error; control characters from the URL or an
// error text cannot break it into several.
void LogFailure(const std::string& url, const std::string& cause) {
    std::string line = "Vexamo: installing " + url + " failed: " + cause;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

}  // namespace

HRESULT RunPackInstallation(const std::string& url, const TPackInstallOptions& options, int32_t* installedCount) {
    try {
        const TThemeInfo info = DownloadAndInstallPack(url, options);
        if (installedCount) *installedCount = info.DefaultCount;
        return S_OK;
    } catch (const EPackError& e) {
        LogFailure(url, e.what());
        return PackErrorCode(e.Kind());
    } catch (const std::bad_alloc&) {
        LogFailure(url, "out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        LogFailure(url, e.what());
        return E_FAIL;
    }
}

TBundledContentInstaller::TBundledContentInstaller(TPackInstallOptions options)
    : FOptions(std::move(options)), FEvents(new TConnectionPoint(DIID_DMessengerContentEvents)) {}

TBundledContentInstaller::~TBundledContentInstaller() = default;

HRESULT TBundledContentInstaller::QueryInterface(const TGUID& iid, void** obj) {
    if (!obj) return E_POINTER;
    // All three identities hand out the same IMessengerContent pointer, so a client gets one
    // identity whichever of these it asks for.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMessengerContent) {
        *obj = static_cast<IMessengerContent*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
        *obj = static_cast<IConnectionPointContainer*>(this);
    } else {
        *obj = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TBundledContentInstaller::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT TBundledContentInstaller::GetTypeInfo(uint32_t, void** typeInfo) {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT TBundledContentInstaller::GetIDsOfNames(const std::vector<TWideString>& names, std::vector<int32_t>* dispIds) {
    if (!dispIds) return E_POINTER;
    dispIds->clear();
    HRESULT hr = S_OK;
    for (const auto& n : names) {
        // Names are compared exactly after conversion to UTF-8 and each name gets an entry, so
        // {"InstallFromUrl", "Foo"} yields {1, -1} with DISP_E_MEMBERNOTFOUND.
        if (WideToUtf8(n) == "InstallFromUrl") {
            dispIds->push_back(kDispIdInstallFromUrl);
        } else {
            dispIds->push_back(DISPID_UNKNOWN);
            hr = DISP_E_MEMBERNOTFOUND;
        }
    }
    return hr;
}

HRESULT TBundledContentInstaller::Invoke(int32_t dispId, TDispParams& params) {
    if (dispId != kDispIdInstallFromUrl) return DISP_E_MEMBERNOTFOUND;
    // Exactly one argument, and it must be text; an integer or empty variant is rejected before
    // any work starts.
    if (params.Args.size() != 1) return DISP_E_BADPARAMCOUNT;
    const auto* url = std::get_if<TWideString>(&params.Args[0]);
    if (!url) return DISP_E_TYPEMISMATCH;
    return InstallFromUrl(*url);
}

HRESULT TBundledContentInstaller::InstallFromUrl(const TWideString& bstrUrl) {
    const std::string url = WideToUtf8(bstrUrl);
    // The worker gets its own copies of the connection point and options, so it never touches this
    // object, which may be released while the download runs.
    TComPtr<TConnectionPoint> events = FEvents;
    TPackInstallOptions options = FOptions;
    try {
        // The guard is shared with the thread's lambda, so the count drops when that lambda is
        // destroyed after the worker finishes, or at once if starting the thread throws.
        auto guard = std::make_shared<TWorkerGuard>();
        std::thread([url, options, events, guard]() {
            int32_t installed = -1;
            const HRESULT hr = RunPackInstallation(url, options, &installed);
            // The outcome goes to the sinks on the GUI thread, never inside
            // the call that started the installation. A success carries the
            // smiley count of the installed theme as a second argument
            // (arguments travel last-first).
            Dispatcher().Post([events, hr, installed] {
                TDispParams params;
                // Args are stored last-first: a success with 42 smileys gives Args = {42, 0}, read
                // as (result 0, count 42); a failure or a negative count sends only the code.
                if (hr == S_OK && installed >= 0) params.Args.emplace_back(installed);
                params.Args.emplace_back(hr);
                events->Fire(DISPID_ContentInstalled, params);
            });
        }).detach();
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // S_OK only says the worker started; the real outcome arrives later through the event.
    return S_OK;
}

HRESULT TBundledContentInstaller::FindConnectionPoint(const TGUID& iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    // Only the content event interface has a connection point; the caller receives its own
    // reference to FEvents.
    if (!(iid == DIID_DMessengerContentEvents)) return CONNECT_E_NOCONNECTION;
    *point = FEvents.Get();
    (*point)->AddRef();
    return S_OK;
}

void RegisterBundledContentInstaller(TPackInstallOptions options) {
    RegisterComClass(CLASS_MessengerContentInstaller, MakeClassFactory<TBundledContentInstaller>(std::move(options)));
}

void EnsureContentInstallerRegistered() {
    // The static initializer runs once even with concurrent callers, so the exit handler is
    // installed a single time.
    static const bool exitHook = [] {
        std::atexit([] {
            SetPackInstallationsCancelled(true);
            WaitForContentInstallations(std::chrono::seconds(5));
        });
        return true;
    }();
    (void)exitHook;
    // An existing registration, such as a test's factory, is left in place.
    if (!IsComClassRegistered(CLASS_MessengerContentInstaller)) RegisterBundledContentInstaller();
}

int ActiveContentInstallations() {
    std::lock_guard<std::mutex> lock(Workers().Lock);
    return Workers().Running;
}

bool WaitForContentInstallations(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(Workers().Lock);
    // The predicate form rechecks the count after spurious wakeups and returns its value: false
    // when the timeout passes with workers still running.
    return Workers().Idle.wait_for(lock, timeout, [] { return Workers().Running == 0; });
}

}  // namespace vex
