// Writes the program's icon as a Windows .ico file (scripts/make-windows-icon), for the
// Windows build to carry in its resources: that build runs no program of its own.
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "qt/app_icon.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexto-write-icon FILE.ico\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    const QByteArray ico = vexto::AppIconIco();
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() || !file.flush()) {
        std::fprintf(stderr, "vexto-write-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
