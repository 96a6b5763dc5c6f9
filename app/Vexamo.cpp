// Program body: creates the application, the settings object and the main
// window, registers the bundled messenger installer, and runs the event loop
// until the main window closes.
#include <QApplication>
#include <chrono>
#include <memory>

#include "app/uMain.h"
#include "catalogue/EmoticonsGlobal.h"
#include "messenger/ContentInstaller.h"
#include "platform/Services.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtServices.h"

namespace {

// An exception that escapes an event handler is reported the application's one
// way (HandleApplicationException) and the event loop carries on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            vex::HandleApplicationException(nullptr, std::current_exception());
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    vex::InstallQtServices();
    vex::InstallQtClipboard();
    // The settings object lives until the process ends.
    static vex::TGlobal global;
    vex::Global = &global;
    vex::SetApplicationTitle("Vexamo");
    QApplication::setApplicationName("Vexamo");

    // The bundled installer serves the messenger's class for the whole run.
    vex::RegisterBundledContentInstaller();

    auto frmMain = std::make_unique<vex::TFrmMain>();
    frmMain->show();
    const int result = app.exec();
    frmMain.reset();
    // Installations still running are told to stop and get a few seconds to
    // remove their staging folders before the process ends.
    vex::SetPackInstallationsCancelled(true);
    vex::WaitForContentInstallations(std::chrono::seconds(5));
    return result;
}
