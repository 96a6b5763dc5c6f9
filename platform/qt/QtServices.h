// Qt implementations of the platform services: event pumping through
// QCoreApplication::processEvents, QMessageBox captioned with the application
// title, QDesktopServices::openUrl, and the override cursor.
#pragma once

namespace vex {

// Installs the Qt services; call once after the QApplication exists.
void InstallQtServices();

}  // namespace vex
