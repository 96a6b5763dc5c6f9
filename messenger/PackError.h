// Why a pack installation failed, as a kind a caller can test (EPackError and
// TPackError), and the process-wide request that stops running installations.
// The units of the installer (archive extraction, theme check, download,
// staging and publishing) all raise these; this header depends on none of them.
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace vex {

enum class TPackError { Download, TooLarge, NotAPack, UnsafeEntry, BadTheme, BadImage, CannotWrite };

// One failed installation: the cause, and a readable line for the log.
class EPackError : public Exception {
public:
    EPackError(TPackError kind, std::string message) : Exception(std::move(message)), FKind(kind) {}
    TPackError Kind() const { return FKind; }

private:
    TPackError FKind;
};

// Asks every running installation to stop at its next step (the program is
// closing); false clears the request again.
void SetPackInstallationsCancelled(bool cancelled);
bool PackInstallationsCancelled();
// Raises EPackError(Download) when installations have been cancelled.
void CheckPackInstallationsCancelled();

}  // namespace vex
