// Pack preview steps of the main window: the preview control in Panel4, loading
// a preview by name, stopping the animation when the window closes.
#include "app/uMain.h"

namespace vex {

void TFrmMain::CreatePreview() {}

void TFrmMain::LoadPreview(const std::string& name) { (void)name; }

void TFrmMain::StopPreview() {}

}  // namespace vex
