// Helpers for the application tests: recorders for message boxes and shell
// opens, on top of the catalogue fixtures (program folder, catalogue texts).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/tests/CatalogueFixtures.h"
#include "platform/Services.h"
#include "testing/TempDir.h"

namespace vex::test {

// Records message boxes instead of showing them.
class TMessageRecorder {
public:
    TMessageRecorder() {
        FPrevious =
            SetMessageBoxHook([this](TMsgKind kind, const std::string& text) { Boxes.emplace_back(kind, text); });
    }
    ~TMessageRecorder() { SetMessageBoxHook(FPrevious); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> r;
        for (const auto& b : Boxes) r.push_back(b.second);
        return r;
    }
    std::vector<std::pair<TMsgKind, std::string>> Boxes;

private:
    TMessageBoxHook FPrevious;
};

// Records the addresses given to the desktop instead of opening them.
class TShellRecorder {
public:
    TShellRecorder() {
        FPrevious = SetShellOpenHook([this](const std::string& a) {
            Opened.push_back(a);
            return true;
        });
    }
    ~TShellRecorder() { SetShellOpenHook(FPrevious); }
    std::vector<std::string> Opened;

private:
    TShellOpenHook FPrevious;
};

}  // namespace vex::test
