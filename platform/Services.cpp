#include "platform/Services.h"

#include <cstdio>
#include <mutex>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"

namespace vex {

namespace {
// Hooks are installed at start-up and in tests; a mutex keeps an install from
// racing a call made on another thread.
std::mutex gHookMutex;
TPumpHook gPump;
TMessageBoxHook gMessageBox;
TShellOpenHook gShellOpen;
TCursorHook gCursor;
TExceptionEvent gException;
std::string gTitle = "Vexamo";

template <typename Hook>
Hook Swap(Hook& slot, Hook hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    std::swap(slot, hook);
    return hook;
}

template <typename Hook>
Hook Get(const Hook& slot) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    return slot;
}
}  // namespace

void ProcessMessages() {
    if (auto h = Get(gPump)) h();
}
TPumpHook SetProcessMessagesHook(TPumpHook hook) {
    return Swap(gPump, std::move(hook));
}

void ShowMessageBox(TMsgKind kind, const std::string& text) {
    if (auto h = Get(gMessageBox)) {
        h(kind, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", gTitle.c_str(), text.c_str());
}
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
    return Swap(gMessageBox, std::move(hook));
}

namespace {

void Report(TObject* sender, const std::exception& e) {
    if (auto h = Get(gException))
        h(sender, e);
    else
        ShowMessageBox(TMsgKind::Error, e.what());
}

// The report itself, on the GUI thread.
void ReportException(TObject* sender, const std::exception_ptr& error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            // silent by design
        } catch (const std::exception& e) {
            Report(sender, e);
        } catch (...) {
            Report(sender, Exception("Unknown error"));
        }
    } catch (...) {
        // A failing report (the box or the event raising) must not escape.
    }
}

}  // namespace

void HandleApplicationException(TObject* sender, std::exception_ptr error) noexcept {
    if (!error) return;
    try {
        if (Dispatcher().IsGuiThread())
            ReportException(sender, error);
        else
            Dispatcher().Post([sender, error] { ReportException(sender, error); });
    } catch (...) {
        // Nowhere left to report to (posting failed).
    }
}

TExceptionEvent SetApplicationExceptionHandler(TExceptionEvent handler) {
    return Swap(gException, std::move(handler));
}

bool ShellOpen(const std::string& address) {
    if (auto h = Get(gShellOpen)) return h(address);
    return false;
}
TShellOpenHook SetShellOpenHook(TShellOpenHook hook) {
    return Swap(gShellOpen, std::move(hook));
}

void SetBusyCursor(bool busy) {
    if (auto h = Get(gCursor)) h(busy);
}
TCursorHook SetCursorHook(TCursorHook hook) {
    return Swap(gCursor, std::move(hook));
}

const std::string& ApplicationTitle() {
    return gTitle;
}
void SetApplicationTitle(const std::string& title) {
    gTitle = title;
}

}  // namespace vex
