// Program body: placeholder until the main window lands.
#include <QApplication>

#include "platform/qt/QtServices.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vex::InstallQtServices();
    return 0;
}
