// Replaceable desktop services that plain-C++ code calls without knowing the GUI
// toolkit: pumping the event queue, message boxes, opening addresses with the
// desktop, and the busy cursor. The program installs the Qt implementations
// (platform/qt/QtServices.h); tests install recorders or leave the defaults.
#pragma once

#include <functional>
#include <string>

namespace vex {

// ---- message pump
// Processes pending GUI events so that a window stays live while a handler waits.
// The default does nothing (no GUI).
void ProcessMessages();
using TPumpHook = std::function<void()>;
// Installs the hook; returns the previous one.
TPumpHook SetProcessMessagesHook(TPumpHook hook);

// ---- message boxes
enum class TMsgKind { Information, Warning, Error };
using TMessageBoxHook = std::function<void(TMsgKind kind, const std::string& text)>;
// Shows a modal message box with an OK button, captioned with the application title.
// The default writes the text to stderr.
void ShowMessageBox(TMsgKind kind, const std::string& text);
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

// ---- shell open
using TShellOpenHook = std::function<bool(const std::string& address)>;
// Opens a web address or a "mailto:" address with the desktop. Returns success;
// the default (no desktop) opens nothing and returns false.
bool ShellOpen(const std::string& address);
TShellOpenHook SetShellOpenHook(TShellOpenHook hook);

// ---- busy cursor
using TCursorHook = std::function<void(bool busy)>;
void SetBusyCursor(bool busy);
TCursorHook SetCursorHook(TCursorHook hook);

// Shows the busy cursor for its lifetime and restores the default on every path.
class TBusyCursor {
public:
    TBusyCursor() { SetBusyCursor(true); }
    ~TBusyCursor() { SetBusyCursor(false); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The application title, used as the caption of message boxes.
const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& title);

}  // namespace vex
