#include "qt/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSessionManager>
#include <QSettings>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

#include "qt/app_icon.h"
#include "qt/termination_signals.h"
#include "qt/type_name.h"

namespace vexto {
namespace {

std::function<void(const QString&, const QString&)>& startupFailureHook() {
    static std::function<void(const QString&, const QString&)> hook;
    return hook;
}

// The class name of an exception as its source spells it, without namespaces.
QString exceptionClassName(const std::exception& error) {
    QString name = QString::fromStdString(ExceptionTypeName(error));
    const auto lastScope = name.lastIndexOf(QLatin1String("::"));
    return lastScope >= 0 ? name.mid(lastScope + 2) : name;
}

}  // namespace

void InitialiseApplication(QApplication& app) {
    // Only the application name: a display name would be appended to every
    // window title on X11, and the window's caption must stay as it is.
    QApplication::setApplicationName(QStringLiteral("VextoEmu"));
    QApplication::setApplicationVersion(QStringLiteral(VEXTO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vextoemu"));
    app.setWindowIcon(AppIcon());
    KeepQtStateOutOfConfig();
}

void KeepQtStateOutOfConfig() {
    // Qt's file dialog keeps its history of folders in QtProject.conf. That is state, not
    // settings, and not ours: it goes to the XDG state folder, beside nothing of the user's.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       state + QStringLiteral("/vextoemu"));
}

QString StartupFailureText(const std::exception& error) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString address = QStringLiteral("%1")
                                .arg(reinterpret_cast<quintptr>(&error), 8, 16, QLatin1Char('0'))
                                .toUpper();
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4")
        .arg(exceptionClassName(error), module, address, QString::fromUtf8(error.what()));
}

void SetStartupFailureHook(std::function<void(const QString&, const QString&)> hook) {
    startupFailureHook() = std::move(hook);
}

int RunApplication(QApplication& app, MainFormOptions options) {
    std::unique_ptr<TMainForm> form;
    try {
        form = std::make_unique<TMainForm>(std::move(options));
    } catch (const std::exception& error) {
        const QString title = QStringLiteral("Anwendungsfehler");
        const QString text = StartupFailureText(error);
        if (startupFailureHook()) {
            startupFailureHook()(title, text);
        } else {
            QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
            box.exec();
        }
        return 1;
    }
    // A request to end from outside (a signal, the desktop session ending) closes the window
    // as its close box does, so the capture is written through, the settings are stored and
    // the port is closed; then the program ends even when boxes are still open.
    // The user may keep the window open (a send is not finished): then the program goes on,
    // and a later request asks again.
    TMainForm* window = form.get();
    bool closed = false;
    bool closing = false;
    const auto closeWindow = [window, &closed, &closing] {
        if (!closed && !closing) {
            closing = true;
            closed = window->close();
            closing = false;
        }
        return closed;
    };
    TerminationSignals endRequests([closeWindow, &endRequests] {
        if (closeWindow()) {
            QCoreApplication::quit();
        } else {
            endRequests.Rearm();
        }
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, window,
                     [closeWindow](QSessionManager&) { closeWindow(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window, [window, closeWindow] {
        if (window->isVisible()) {
            closeWindow();
        }
    });
    form->show();
    return app.exec();
}

}  // namespace vexto
