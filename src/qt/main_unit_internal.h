// What the files of TMainForm share; nothing outside the main window includes this.
#pragma once

#include <QFileDialog>
#include <QString>
#include <optional>
#include <utility>

#include "qt/error_box.h"
#include "qt/main_unit.h"

namespace vexto {

template <typename Handler>
void TMainForm::guarded(Handler&& handler) {
    RunGuarded(this, std::forward<Handler>(handler));
}

namespace main_unit_detail {

template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

/// Runs a file dialog, or the runner tests set in its place; the chosen file, or nothing.
std::optional<QString> runFileDialog(QFileDialog& dialog);

}  // namespace main_unit_detail
}  // namespace vexto
