// Exception classes shared by every layer. Errors travel as exceptions up to the
// event handler that started the work; each class carries a fixed English message.
#pragma once

#include <stdexcept>
#include <string>

namespace vex {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

#define VEX_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base {            \
    public:                               \
        using Base::Base;                 \
    }

VEX_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);
VEX_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
VEX_DECLARE_EXCEPTION(EStreamError, Exception);
VEX_DECLARE_EXCEPTION(EReadError, EStreamError);
VEX_DECLARE_EXCEPTION(EWriteError, EStreamError);
VEX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
VEX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VEX_DECLARE_EXCEPTION(EConvertError, Exception);
VEX_DECLARE_EXCEPTION(EListError, Exception);
VEX_DECLARE_EXCEPTION(EOutOfResources, Exception);
VEX_DECLARE_EXCEPTION(EConvertAssign, Exception);

// Silent exception: aborts the current operation without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};

// Raises EAbort; used where the original design aborts silently.
[[noreturn]] void Abort();

// Formats the "Cannot assign a %s to a %s" error raised when neither side of a
// copy knows the other.
[[noreturn]] void RaiseAssignError(const std::string& sourceClass, const std::string& destClass);

}  // namespace vex
