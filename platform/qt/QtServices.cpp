/*
 * Connects Qt to the platform's service hooks: a dispatcher that queues calls onto the application
 * object's thread, event pumping, message boxes, URL opening and the busy cursor. Each hook asks
 * for the application object when it runs, so InstallQtServices has to come after that object
 * exists.
 */
#include "platform/qt/QtServices.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include "platform/Dispatcher.h"
#include "platform/Services.h"

namespace vex {

namespace {
// Runs posted calls on the GUI thread through Qt's event loop.
class TQtDispatcher : public TDispatcher {
public:
    bool IsGuiThread() const override {
        // Counts as the GUI thread only when it is the one that owns the application object; with
        // no application this returns false.
        return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    void Post(std::function<void()> fn) override {
        // A queued call always runs later from the event loop of the application's thread, even
        // when posted from that thread; with no application the call is dropped.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
};
}  // namespace

void InstallQtServices() {
    SetDispatcher(std::make_shared<TQtDispatcher>());
    SetProcessMessagesHook([] {
        // Only the GUI thread may pump its event queue.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents();
    });
    SetMessageBoxHook([](TMsgKind kind, const std::string& text) {
        // Parented to the active window, or shown without a parent when no window is active.
        QWidget* parent = QApplication::activeWindow();
        QString caption = QString::fromStdString(ApplicationTitle());
        QString body = QString::fromStdString(text);
        switch (kind) {
        case TMsgKind::Information: QMessageBox::information(parent, caption, body); break;
        case TMsgKind::Warning: QMessageBox::warning(parent, caption, body); break;
        case TMsgKind::Error: QMessageBox::critical(parent, caption, body); break;
        }
    });
    // Returns whether Qt managed to open the address.
    SetShellOpenHook(
        [](const std::string& address) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(address))); });
    SetCursorHook([](bool busy) {
        // Qt stacks override cursors, so each busy call needs a matching non-busy call to restore
        // the previous cursor.
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

}  // namespace vex
