// The tool window "Timeline…": both directions of the line in one table, in the order they
// crossed it, with the device's answer times. An extra beside the main window.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "timeline/timeline_feed.h"
#include "timeline/timeline_rows.h"
#include "timeline/timeline_store.h"
#include "timeline/timeline_text.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace vexto {

class TComPort;

/// The rows of a store and the builder's open row after them, as a table.
class TimelineModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, DeltaColumn, DirectionColumn, TextColumn, HexColumn, AnswerColumn };
    static constexpr int kColumns = 6;

    TimelineModel(const TimelineStore& store, const TimelineBuilder& builder,
                  const WallClockMapping& clock, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// Follows the store and the builder after they changed: rows dropped at the front, rows
    /// added at the end, the last row grown.
    void Follow();
    /// After the store and the builder were cleared.
    void Reset();
    /// The row as the store or the builder has it.
    TimelineRow RowAt(int row) const;
    std::optional<std::chrono::steady_clock::time_point> PreviousAt(int row) const;

    /// "12:34:56.789 123": local wall clock, milliseconds, then microseconds.
    static QString TimeText(std::chrono::system_clock::time_point at);
    /// Direction of a shown row, without copying it.
    LineDirection DirectionAt(int row) const;

private:
    // The row painted last: a row's cells are asked for one after another.
    const TimelineRow& cachedRow(int row) const;

    const TimelineStore& m_store;
    const TimelineBuilder& m_builder;
    const WallClockMapping& m_clock;
    mutable int m_cachedRow = -1;
    mutable TimelineRow m_cached;
    std::uint64_t m_shownFirst = 0;  // the record's number of the first row shown
    int m_shownCount = 0;
};

class TimelineWindow : public QWidget {
    Q_OBJECT

public:
    /// The default bound of the rows kept, in MiB ([Timeline] KeepMiB).
    static constexpr int kDefaultKeepMiB = 64;
    static constexpr int kDefaultSplitMs = 10;

    /// `owner` is the main window it stands beside; `port` must outlive the window.
    TimelineWindow(QWidget* owner, TComPort& port, std::filesystem::path settingsFile);
    ~TimelineWindow() override;

    /// Shows the window beside the main window, or raises it.
    void ShowBeside();
    /// How the table of rows is set up: fixed row heights and column widths.
    static void SetUpRowsView(QTableView& view);
    /// Reads [Timeline]; opens the window when it was open at the last run.
    void LoadSettings();
    /// Takes what crossed the line since the last look (a timer does this while recording).
    void Poll();
    /// Writes every row kept as CSV; throws on failure.
    void ExportCsv(const std::filesystem::path& file) const;
    /// The selected rows (all when none is selected) as text lines or hex lines.
    QString SelectedRowsText(bool hex) const;
    /// The rows kept, the open one included, for tests.
    int RowCount() const;
    TimelineRow RowAt(int row) const { return m_model->RowAt(row); }
    const TimelineStore& Store() const { return m_store; }

    // The window's parts, for tests.
    QTableView* Rows = nullptr;
    QPushButton* Pause = nullptr;
    QPushButton* Clear = nullptr;
    QSpinBox* SplitMs = nullptr;
    QPushButton* ExportButton = nullptr;
    QLabel* Dropped = nullptr;
    QLabel* Summary = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildParts();
    void listen(bool on);
    void clearRows();
    void exportClicked();
    void updateFoot();
    void storeSetting(const char* key, const QString& value);

    QWidget* m_owner;
    TComPort& m_port;
    std::filesystem::path m_settingsFile;
    bool m_placed = false;
    bool m_listening = false;
    WallClockMapping m_clock;
    std::unique_ptr<TimelineFeed> m_feed;
    TimelineStore m_store;
    TimelineBuilder m_builder;
    TimelineModel* m_model = nullptr;
    QTimer* m_poll = nullptr;
    std::vector<LinePiece> m_pieces;  // reused by every look
    std::uint64_t m_lostShown = 0;
};

}  // namespace vexto
