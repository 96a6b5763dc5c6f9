// Catalogue update steps of the main window: the HTTP client and the Upgrade button.
#include "app/uMain.h"

namespace vex {

void TFrmMain::CreateUpdater() {}

void TFrmMain::btnUpgradeClick() {}

}  // namespace vex
