// The window's panes as their tests drive them.
#pragma once

#include <QFileDialog>
#include <filesystem>
#include <optional>
#include <string>

#include "qt/text_pane.h"
#include "support/window_fixture.h"

namespace vexto::test {

class PanesTest : public MainWindowTest {
protected:
    TextPane* recMemo() { return find<TextPane>("RecMemo"); }
    TextPane* sendMemo() { return find<TextPane>("SendMemo"); }

    bool receivedTextBecomes(const std::string& expected) {
        return ProcessEventsUntil([&] { return recMemo()->Text() == expected; });
    }

    /// Answers the next file dialog with a path (or cancels it with an empty one).
    void answerFileDialog(const std::filesystem::path& path) {
        TMainForm::SetFileDialogRunner([path](QFileDialog&) -> std::optional<QString> {
            if (path.empty())
                return std::nullopt;
            return QString::fromStdString(path.string());
        });
    }
};

}  // namespace vexto::test
