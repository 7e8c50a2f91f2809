#include "qt/error_box.h"

#include <QMessageBox>
#include <QScreen>
#include <algorithm>

#include "serial/com_port_error.h"
#include "ports/port_error_advice.h"

namespace vexto {
namespace {

ErrorBoxHook& errorBoxHook() {
    static ErrorBoxHook hook;
    return hook;
}

}  // namespace

QString WithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

void SetErrorBoxHook(ErrorBoxHook hook) {
    errorBoxHook() = std::move(hook);
}

void ShowErrorBox(QWidget* parent, const QString& message) {
    const QString title = QString::fromLatin1(kApplicationTitle);
    const QString text = WithFullStop(message);
    if (errorBoxHook()) {
        errorBoxHook()(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

QWidget* ShowErrorBoxBeside(QWidget* window, const QString& message) {
    const QString title = QString::fromLatin1(kApplicationTitle);
    const QString text = WithFullStop(message);
    if (errorBoxHook()) {
        errorBoxHook()(title, text);
        return nullptr;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->adjustSize();
    const QRect outside = window->frameGeometry();
    const QRect screen = window->screen()->availableGeometry();
    // The box's own frame is not known before it is shown; this leaves room for a usual one.
    const QSize size = box->size() + QSize(16, 40);
    const QPoint tries[] = {
        {outside.left(), outside.bottom() + 1},
        {outside.right() + 1, outside.top()},
        {outside.left(), outside.top() - size.height()},
        {outside.left() - size.width(), outside.top()},
    };
    // Where nothing beside the window fits, the screen's bottom is the furthest from the
    // window's buttons and its title bar.
    QPoint place(std::clamp(outside.left(), screen.left(), screen.right() - size.width()),
                 screen.bottom() - size.height());
    for (const QPoint& at : tries) {
        if (screen.contains(QRect(at, size))) {
            place = at;
            break;
        }
    }
    box->move(place);
    box->show();
    return box;
}

QString ErrorText(const std::exception& error) {
    // Every message is built as UTF-8, the German file errors included.
    QString text = QString::fromUtf8(error.what());
    // A port that would not open gets a second line in the user's words; the first stays as
    // the error has always read.
    const auto* port = dynamic_cast<const EComPort*>(&error);
    if (port != nullptr && port->SystemError() && !port->Port().empty()) {
        text += QLatin1Char('\n') + QString::fromStdString(PortErrorAdvice(*port));
    }
    return text;
}

void ShowErrorBox(QWidget* parent, const std::exception& error) {
    ShowErrorBox(parent, ErrorText(error));
}

}  // namespace vexto
