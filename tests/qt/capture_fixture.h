// Capture to file as its window tests drive it.
#pragma once

#include <QAction>
#include <QFileDialog>
#include <filesystem>
#include <optional>
#include <string>

#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "support/window_fixture.h"

namespace vexto::test {

class CaptureTest : public MainWindowTest {
protected:
    TextPane* recMemo() { return find<TextPane>("RecMemo"); }
    QAction* captureAction() { return find<QAction>("CaptureToFile"); }
    QAction* rawAction() { return find<QAction>("CaptureRaw"); }

    /// Answers every file dialog with a path (or cancels it with an empty one) and notes
    /// which dialog asked.
    void answerFileDialog(const std::filesystem::path& path) {
        TMainForm::SetFileDialogRunner([this, path](QFileDialog& dialog) -> std::optional<QString> {
            askedBy = dialog.objectName();
            if (path.empty())
                return std::nullopt;
            return QString::fromStdString(path.string());
        });
    }

    void startCapture(const std::filesystem::path& file) {
        answerFileDialog(file);
        captureAction()->trigger();
        ASSERT_TRUE(captureAction()->isChecked()) << errors.join('|').toStdString();
    }

    std::optional<std::string> setting(const char* key) {
        return ReadSettingValue(settingsFile(), "Capture", key);
    }

    QString askedBy;
};

}  // namespace vexto::test
