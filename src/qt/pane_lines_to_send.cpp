#include "qt/pane_lines_to_send.h"

#include <optional>
#include <string_view>
#include <vector>

#include "pane/text_pane_model.h"
#include "qt/text_pane.h"

namespace vexto {

namespace {

class PaneLines final : public SendSource {
public:
    PaneLines(const TextSnapshot& text, std::uint64_t size) : m_text(text), m_size(size) {}

    std::uint64_t Size() const override { return m_size; }

    bool NextPiece(std::vector<std::string_view>& spans) override {
        do {
            if (!m_rows) {
                m_rows.emplace(m_text);
            } else if (!m_rows->next()) {
                return false;
            }
        } while (m_rows->end() == m_rows->start());
        for (std::size_t pos = m_rows->start(); pos < m_rows->end();) {
            std::size_t blockStart = 0;
            const std::string_view block = m_text.blockAt(pos, blockStart);
            const std::size_t from = pos - blockStart;
            const std::size_t count = std::min(block.size() - from, m_rows->end() - pos);
            spans.push_back(block.substr(from, count));
            pos += count;
        }
        return true;
    }

private:
    // Its own model over the shared blocks, so that the walk touches nothing of the pane's.
    const TextPaneModel m_text;
    const std::uint64_t m_size;
    std::optional<TextPaneModel::RowCursor> m_rows;
};

}  // namespace

std::unique_ptr<SendSource> LinesToSend(const TextPane& pane) {
    // The line count is kept with the rows the pane paints: what goes out is the text without
    // its CR LF pairs.
    const std::size_t size = pane.Size();
    const std::size_t breaks = size == 0 ? 0 : pane.LineCount() - 1;
    return std::make_unique<PaneLines>(pane.Snapshot(), size - 2 * breaks);
}

}  // namespace vexto
