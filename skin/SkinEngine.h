// TSkinEngine: the front of the skin engine that the main and about windows own.
// The windows give it a skin file and switch it on; switching it on loads the
// skin file through the skin reader. Drawing with the skin is not done here.
#pragma once

#include <memory>
#include <string>

#include "platform/Component.h"
#include "skin/SkinReader.h"

namespace vex {

class TSkinEngine : public TComponent {
public:
    explicit TSkinEngine(TComponent* owner = nullptr);
    ~TSkinEngine() override;
    std::string ClassName() const override { return "TSkinEngine"; }

    const std::string& SkinFile() const { return FSkinFile; }
    // Changing the file of an active engine loads the new file.
    void SetSkinFile(const std::string& fileName);
    bool Active() const { return FActive; }
    // Switching on loads SkinFile into a fresh reader (a missing file leaves the
    // reader not Loaded, so every lookup answers "not found"); switching off
    // frees the reader.
    void SetActive(bool value);

    // The reader of the active engine; null while the engine is off.
    TSkinReader* Reader() const { return FReader.get(); }

    // Fired after the active engine has (re)loaded its skin file, loaded or not.
    TNotifyEvent OnSkinChanged;

private:
    void LoadSkin();

    std::string FSkinFile;
    bool FActive = false;
    std::unique_ptr<TSkinReader> FReader;
};

}  // namespace vex
