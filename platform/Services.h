// Replaceable desktop services that plain-C++ code calls without knowing the GUI
// toolkit: pumping the event queue, message boxes, the application's report of
// exceptions no caller handles, opening addresses with the desktop, and the
// busy cursor. The program installs the Qt implementations
// (platform/qt/QtServices.h); tests install recorders or leave the defaults.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vex {

class TObject;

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

// ---- application exceptions
// The one report of an exception that no caller handles (an event handler's, a
// timer tick's), the same from every thread and for every kind: EAbort is
// silent; our Exception and any std::exception give their message; anything
// else gives "Unknown error". The report runs on the GUI thread: at once when
// called there, otherwise posted to it (the call returns without waiting). It
// goes to the installed exception event, or, when none is set, into an error
// message box. Nothing escapes the report.
void HandleApplicationException(TObject* sender, std::exception_ptr error) noexcept;
// Receives the reports instead of the message box (tests, a program's own log).
using TExceptionEvent = std::function<void(TObject* sender, const std::exception& e)>;
TExceptionEvent SetApplicationExceptionHandler(TExceptionEvent handler);

// Runs an event handler; an exception that escapes it is reported by
// HandleApplicationException and the program keeps running.
template <typename Fn>
void RunHandler(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        HandleApplicationException(nullptr, std::current_exception());
    }
}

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
