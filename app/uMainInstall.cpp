// Installation steps of the main window: the messenger's content installer, the
// Install button and the report of the installation's outcome.
#include "app/uMain.h"

namespace vex {

void TFrmMain::CreateInstaller() {}

void TFrmMain::btnInstallClick() {}

bool TFrmMain::InstallPack(const std::string& name, const std::string& url) {
    (void)name;
    (void)url;
    EnableButtons(true);
    return false;
}

void TFrmMain::MsnInstallerContentInstalled(int32_t lhrResult) {
    (void)lhrResult;
    EnableButtons(true);
}

}  // namespace vex
