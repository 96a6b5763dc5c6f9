// Resources built into the program: byte blocks compiled into the executable and
// registered under a type ("GIF") and a name ("MYFONT1"). Lookups match type and
// name without regard to case. The program's preview images are registered this
// way by a generated source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace vex {

VEX_DECLARE_EXCEPTION(EResNotFound, Exception);

struct TResource {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

// Registers a resource; the bytes must live as long as the program (static
// data). A later registration of the same type and name replaces the earlier.
void RegisterResource(const std::string& type, const std::string& name, const uint8_t* data, size_t size);
// Removes a registered resource (tests that register their own); false when absent.
bool UnregisterResource(const std::string& type, const std::string& name);
// Finds a resource by type and name, ignoring case. False when there is none.
bool FindResource(const std::string& type, const std::string& name, TResource& found);

// A read-only stream over a registered resource. Raises EResNotFound
// "Resource <name> not found" when there is no such resource.
class TResourceStream : public TReadOnlyMemoryStream {
public:
    TResourceStream(const std::string& name, const std::string& type);

private:
    explicit TResourceStream(const TResource& res);
};

}  // namespace vex
