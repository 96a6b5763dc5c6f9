// TSkinEngine: the front of the skin engine that the main and about windows own.
// The windows give it a skin file and switch it on; switching it on loads the
// skin file through the skin reader. Drawing with the skin is not done here.
#pragma once

#include <string>

#include "platform/Component.h"

namespace vex {

class TSkinEngine : public TComponent {
public:
    explicit TSkinEngine(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TSkinEngine"; }

    const std::string& SkinFile() const { return FSkinFile; }
    void SetSkinFile(const std::string& fileName) { FSkinFile = fileName; }
    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }

private:
    std::string FSkinFile;
    bool FActive = false;
};

}  // namespace vex
