#include "platform/Services.h"

#include <cstdio>
#include <mutex>

namespace vex {

namespace {
// Hooks are installed at start-up and in tests; a mutex keeps an install from
// racing a call made on another thread.
std::mutex gHookMutex;
TPumpHook gPump;
TMessageBoxHook gMessageBox;
TShellOpenHook gShellOpen;
TCursorHook gCursor;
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
TPumpHook SetProcessMessagesHook(TPumpHook hook) { return Swap(gPump, std::move(hook)); }

void ShowMessageBox(TMsgKind kind, const std::string& text) {
    if (auto h = Get(gMessageBox)) {
        h(kind, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", gTitle.c_str(), text.c_str());
}
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) { return Swap(gMessageBox, std::move(hook)); }

bool ShellOpen(const std::string& address) {
    if (auto h = Get(gShellOpen)) return h(address);
    return false;
}
TShellOpenHook SetShellOpenHook(TShellOpenHook hook) { return Swap(gShellOpen, std::move(hook)); }

void SetBusyCursor(bool busy) {
    if (auto h = Get(gCursor)) h(busy);
}
TCursorHook SetCursorHook(TCursorHook hook) { return Swap(gCursor, std::move(hook)); }

const std::string& ApplicationTitle() { return gTitle; }
void SetApplicationTitle(const std::string& title) { gTitle = title; }

}  // namespace vex
