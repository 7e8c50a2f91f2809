/*
 * Shows an error message in a modal box, or hands title and text to a hook instead when one is
 * set. Both ways get the text after WithFullStop, and exceptions take the same path.
 */
#include "window/error_box.h"

#include <QMessageBox>

namespace vexto {
namespace {

ErrorBoxHook& errorBoxHook() {
    static ErrorBoxHook hook;
    return hook;
}

}  // namespace

QString WithFullStop(const QString& message) {
    // Compares character codes: letters and digits lie above '.' and get a stop, while a message
    // ending in '.', '!' or ')' stays as it is.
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

void ShowErrorBox(QWidget* parent, const std::exception& error) {
    // Every message is built as UTF-8, the German file errors included.
    ShowErrorBox(parent, QString::fromUtf8(error.what()));
}

}  // namespace vexto
