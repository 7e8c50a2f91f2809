#include <QApplication>

#include "qt/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vexto::InitialiseApplication(app);
    return vexto::RunApplication(app, vexto::MainFormOptions::ForThisMachine());
}
