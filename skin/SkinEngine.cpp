/*
 * Holds a skin file name and an on/off state, loads the file into an owned reader whenever the
 * engine is on, and fires OnSkinChanged after each load.
 */
#include "skin/SkinEngine.h"

namespace vex {

TSkinEngine::TSkinEngine(TComponent* owner) : TComponent(owner) {}

TSkinEngine::~TSkinEngine() {
    BeginDestroy();
    OnSkinChanged = nullptr;
}

void TSkinEngine::SetSkinFile(const std::string& fileName) {
    if (fileName == FSkinFile) return;
    FSkinFile = fileName;
    if (FActive) LoadSkin();
}

void TSkinEngine::SetActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    if (FActive)
        LoadSkin();
    else
        FReader.reset();
}

void TSkinEngine::LoadSkin() {
    // The reader is kept across reloads, so a missing new file leaves the earlier skin's entries
    // in place.
    if (!FReader) FReader = std::make_unique<TSkinReader>();
    FReader->LoadSkinFile(FSkinFile);
    if (!IsDestroying()) Fire(OnSkinChanged, this);
}

}  // namespace vex
