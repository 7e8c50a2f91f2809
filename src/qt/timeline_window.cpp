/*
 * Shows the traffic of a serial port as a live table and keeps a summary of answer times below it.
 * While the window is visible and not paused, a feed is hung on the port as its line tap; a timer
 * empties the feed into the builder, which hands finished rows to the store through a callback.
 * The table model copies nothing up front but reads the store and the builder's open row by
 * number, so Follow or Reset must run after either changes and before the view asks again. The
 * port holds a plain pointer to the feed, so the tap comes off before a feed is replaced or
 * destroyed.
 */
#include "qt/timeline_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "files/file_access.h"
#include "qt/error_box.h"
#include "qt/text_pane.h"
#include "qt/window_place.h"
#include "serial/com_port.h"
#include "settings/settings_file.h"
#include "signal/signal_tags.h"

namespace vexto {

namespace {

// Often enough that a row shows while the conversation goes on, seldom enough to cost nothing.
constexpr int kPollMs = 50;
// Upper bounds for the settings file too: a larger number there is ignored and the default stays,
// it is not cut down to the bound.
constexpr int kLargestKeepMiB = 4096;
constexpr int kLargestSplitMs = 60000;

// The two directions' colours: the row's tint and the direction column's text.
const QColor kSentTint(232, 240, 252);
const QColor kReceivedTint(255, 255, 255);
const QColor kSentText(0, 82, 155);
const QColor kReceivedText(150, 75, 0);

// Received text as the receive pane shows it, each control byte as its picture so that a
// row stays one line.
QString shownText(LineDirection direction, const std::string& bytes) {
    const std::string text = RowText(direction, bytes);
    QString shown;
    shown.reserve(static_cast<int>(text.size()));
    for (const char c : text) {
        // char may be signed, so byte 0xE9 would otherwise arrive as -23 instead of 233.
        shown += TextPane::displayChar(static_cast<unsigned char>(c));
    }
    return shown;
}

// Accepts a value only when the whole text is a decimal number within the bounds. "64" gives 64;
// "64 MiB", "+64", an empty text and a number too large for int all give nullopt, which leaves the
// caller's default in force.
std::optional<int> settingNumber(const std::filesystem::path& file, const char* key, int lowest,
                                 int highest) {
    const std::optional<std::string> text = ReadSettingValue(file, "Timeline", key);
    if (!text) {
        return std::nullopt;
    }
    int value = 0;
    // from_chars stops at the first character that is no digit without reporting an error, so
    // "64x" is caught only by comparing end with the end of the text.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------- TimelineModel

TimelineModel::TimelineModel(const TimelineStore& store, const TimelineBuilder& builder,
                             const WallClockMapping& clock, QObject* parent)
    : QAbstractTableModel(parent), m_store(store), m_builder(builder), m_clock(clock) {}

int TimelineModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children: Qt expects 0 there from a flat table.
    return parent.isValid() ? 0 : m_shownCount;
}

int TimelineModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// Turns a table row into a place in the store. m_shownFirst + row is the row's number in the whole
// record, and Dropped() is the number of the first one still kept: with 100 and 103, row 5 is
// record 105 and place 2. A record already dropped wraps round to a huge unsigned place, fails the
// size test and so never reads outside the store. The place just past the store belongs to the
// open row.
TimelineRow TimelineModel::RowAt(int row) const {
    const std::uint64_t index = m_shownFirst + static_cast<std::uint64_t>(row) - m_store.Dropped();
    if (index < m_store.Size()) {
        return m_store.Row(static_cast<std::size_t>(index));
    }
    if (const TimelineRow* open = m_builder.OpenRow()) {
        return *open;
    }
    return {};
}

// Takes place Size() as well, unlike RowAt: that is the open row, whose predecessor is the last
// row in the store.
std::optional<std::chrono::steady_clock::time_point> TimelineModel::PreviousAt(int row) const {
    const std::uint64_t index = m_shownFirst + static_cast<std::uint64_t>(row) - m_store.Dropped();
    if (index <= m_store.Size()) {
        return m_store.PreviousAt(static_cast<std::size_t>(index));
    }
    return std::nullopt;
}

QString TimelineModel::TimeText(std::chrono::system_clock::time_point at) {
    // Rounded down rather than toward zero, so that a time never shows a microsecond it has not
    // reached.
    const auto micros =
        std::chrono::floor<std::chrono::microseconds>(at.time_since_epoch()).count();
    // The local clock's offset is looked up once an hour of rows: the look-up, not the
    // formatting, is what a table of times would spend its frames on.
    static thread_local long long offsetHour = -1;
    // Belongs to offsetHour above: the two are one cache per thread and change together.
    static thread_local long long offsetSeconds = 0;
    const long long seconds = micros / 1'000'000;
    if (seconds / 3600 != offsetHour) {
        offsetHour = seconds / 3600;
        offsetSeconds = QDateTime::fromSecsSinceEpoch(seconds).offsetFromUtc();
    }
    // Seconds since local midnight. The second modulo is for a negative sum: 1800 s with an offset
    // of -3600 gives -1800, then 84600, which is 23:30:00 of the day before.
    const long long local = ((seconds + offsetSeconds) % 86400 + 86400) % 86400;
    char text[32];
    // 1'234'567 microseconds at offset 0 become "00:00:01.234 567": 1234 % 1000 is the first
    // group, 1234567 % 1000 the second.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld %03lld", local / 3600,
                  local / 60 % 60, local % 60, static_cast<long long>(micros / 1000 % 1000),
                  static_cast<long long>(micros % 1000));
    return QString::fromLatin1(text);
}

// Finds the row as RowAt does, but spares the copy of its bytes, since the view asks for colours
// cell by cell. With neither a stored nor an open row it falls back to Received, the plain white
// tint.
LineDirection TimelineModel::DirectionAt(int row) const {
    const std::uint64_t index = m_shownFirst + static_cast<std::uint64_t>(row) - m_store.Dropped();
    if (index < m_store.Size()) {
        return m_store.Direction(static_cast<std::size_t>(index));
    }
    const TimelineRow* open = m_builder.OpenRow();
    return open != nullptr ? open->direction : LineDirection::Received;
}

// The cache is keyed by the row number alone, so whatever changes or renumbers rows has to set
// m_cachedRow to -1. The reference holds only until another row is asked for.
const TimelineRow& TimelineModel::cachedRow(int row) const {
    if (row != m_cachedRow) {
        m_cached = RowAt(row);
        m_cachedRow = row;
    }
    return m_cached;
}

QVariant TimelineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shownCount) {
        return {};
    }
    // The tooltip repeats the cell's text in full, which is how a cell cut off by its column can
    // still be read.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const TimelineRow& row = cachedRow(index.row());
        switch (index.column()) {
            case TimeColumn:
                // Rows carry steady clock times, which suit differences; m_clock maps them to the
                // wall clock for display.
                return TimeText(m_clock.Wall(row.at));
            case DeltaColumn:
                if (const auto previous = PreviousAt(index.row())) {
                    return QString::fromStdString(Milliseconds(row.at - *previous));
                }
                return QString();
            case DirectionColumn:
                return QString::fromUtf8(DirectionText(row.direction));
            case TextColumn:
                return shownText(row.direction, row.bytes);
            case HexColumn:
                return QString::fromStdString(RowHex(row.bytes));
            case AnswerColumn:
                return QString::fromStdString(AnswerText(row.answers));
            default:
                return {};
        }
    }
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
        const bool sent = DirectionAt(index.row()) == LineDirection::Sent;
        if (role == Qt::BackgroundRole) {
            return sent ? kSentTint : kReceivedTint;
        }
        if (index.column() == DirectionColumn) {
            return sent ? kSentText : kReceivedText;
        }
        // An empty value leaves the other columns to the view's own text colour.
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() == DeltaColumn) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TimelineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // Indexed by section, so the order must match the Column enum and the count must match
    // kColumns.
    static const char* const kTitles[kColumns] = {"Time", "\u0394 ms", "Direction",
                                                  "Text", "Hex",       "Answer"};
    return section >= 0 && section < kColumns ? QString::fromUtf8(kTitles[section]) : QString();
}

// Brings the shown range up to date in steps the view can follow, which keeps selection and scroll
// position. Example: records 100 to 149 are shown, then the store has dropped 103 and holds 48,
// with one row open. Three rows go from the front, leaving 47; the total is 49, so rows 47 and 48
// are inserted; row 46, the last one before, is reported as changed.
void TimelineModel::Follow() {
    // Dropping rows renumbers the rest and an open row grows under the same number, so the cached
    // copy may be stale either way.
    m_cachedRow = -1;
    const std::uint64_t first = m_store.Dropped();
    if (first > m_shownFirst) {
        // More rows may have been dropped than were ever shown: with 10 shown and 25 dropped
        // since, only 10 can be removed from the view.
        const int gone =
            static_cast<int>(std::min<std::uint64_t>(first - m_shownFirst, m_shownCount));
        if (gone > 0) {
            beginRemoveRows({}, 0, gone - 1);
            // Count and first number change together between begin and end, so that the view finds
            // matching rows when endRemoveRows notifies it.
            m_shownCount -= gone;
            m_shownFirst = first;
            endRemoveRows();
        }
        // Also needed when the table was empty and there was nothing to remove.
        m_shownFirst = first;
    }
    // The open row counts as one more. When it moves into the store, Size() grows by one and the
    // open row goes, so it keeps its row number.
    const int total = static_cast<int>(m_store.Size()) + (m_builder.OpenRow() != nullptr ? 1 : 0);
    // Taken after the removal at the front, so it is already in the new numbering.
    const int lastBefore = m_shownCount - 1;
    if (total > m_shownCount) {
        beginInsertRows({}, m_shownCount, total - 1);
        m_shownCount = total;
        endInsertRows();
    } else if (total < m_shownCount) {
        beginRemoveRows({}, total, m_shownCount - 1);
        m_shownCount = total;
        endRemoveRows();
    }
    // The row that was last may have grown, or ended with its answers.
    if (lastBefore >= 0 && lastBefore < m_shownCount) {
        emit dataChanged(index(lastBefore, 0), index(lastBefore, kColumns - 1));
    }
}

// Reads the first number afresh instead of comparing it: Follow only ever moves m_shownFirst
// forward and could not follow a counter that went back. The price is that the view loses its
// selection.
void TimelineModel::Reset() {
    m_cachedRow = -1;
    beginResetModel();
    m_shownFirst = m_store.Dropped();
    m_shownCount = static_cast<int>(m_store.Size()) + (m_builder.OpenRow() != nullptr ? 1 : 0);
    endResetModel();
}

// ---------------------------------------------------------------- TimelineWindow

TimelineWindow::TimelineWindow(QWidget* owner, TComPort& port, std::filesystem::path settingsFile)
    : QWidget(owner, Qt::Tool),
      m_owner(owner),
      m_port(port),
      m_settingsFile(std::move(settingsFile)),
      m_store(std::size_t{kDefaultKeepMiB} << 20),
      m_builder(std::chrono::milliseconds(kDefaultSplitMs),
                [this](TimelineRow&& row) { m_store.Add(std::move(row)); }) {
    // m_store is declared before m_builder and therefore outlives it, which the builder's callback
    // relies on. Nothing is recorded yet; that begins with showEvent.
    setObjectName(QStringLiteral("TimelineWindow"));
    setWindowTitle(QStringLiteral("Timeline"));
    buildParts();
}

TimelineWindow::~TimelineWindow() {
    // The port outlives the window and would keep pointing at m_feed, which is destroyed right
    // after this body.
    m_port.SetLineTap(nullptr);
}

void TimelineWindow::buildParts() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    Pause = new QPushButton(QStringLiteral("Pause"), this);
    Pause->setObjectName(QStringLiteral("Pause"));
    Pause->setCheckable(true);
    Clear = new QPushButton(QStringLiteral("Clear"), this);
    Clear->setObjectName(QStringLiteral("Clear"));
    auto* splitLabel = new QLabel(QStringLiteral("Split after"), this);
    SplitMs = new QSpinBox(this);
    SplitMs->setObjectName(QStringLiteral("SplitMs"));
    SplitMs->setRange(1, kLargestSplitMs);
    // Set before valueChanged is connected, so the default is not written to the settings file.
    SplitMs->setValue(kDefaultSplitMs);
    SplitMs->setSuffix(QStringLiteral(" ms"));
    splitLabel->setBuddy(SplitMs);
    ExportButton = new QPushButton(QStringLiteral("Export CSV…"), this);
    ExportButton->setObjectName(QStringLiteral("ExportCsv"));
    bar->addWidget(Pause);
    bar->addWidget(Clear);
    bar->addSpacing(12);
    bar->addWidget(splitLabel);
    bar->addWidget(SplitMs);
    bar->addStretch(1);
    bar->addWidget(ExportButton);
    layout->addLayout(bar);

    Dropped = new QLabel(this);
    Dropped->setObjectName(QStringLiteral("Dropped"));
    Dropped->hide();
    layout->addWidget(Dropped);

    m_model = new TimelineModel(m_store, m_builder, m_clock, this);
    Rows = new QTableView(this);
    Rows->setObjectName(QStringLiteral("Rows"));
    Rows->setModel(m_model);
    SetUpRowsView(*Rows);
    layout->addWidget(Rows, 1);

    auto* copyText = new QAction(QStringLiteral("Copy as text"), Rows);
    copyText->setObjectName(QStringLiteral("CopyAsText"));
    copyText->setShortcut(QKeySequence::Copy);
    // The copy key works only while the table has the focus, so it does not take the key from text
    // selected in the summary.
    copyText->setShortcutContext(Qt::WidgetShortcut);
    auto* copyHex = new QAction(QStringLiteral("Copy as hex"), Rows);
    copyHex->setObjectName(QStringLiteral("CopyAsHex"));
    Rows->addAction(copyText);
    Rows->addAction(copyHex);
    Rows->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copyText, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(SelectedRowsText(false)); });
    connect(copyHex, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(SelectedRowsText(true)); });

    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Summary);
    updateFoot();

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] { Poll(); });
    // Releasing Pause in a hidden window must not start recording; showEvent looks at the button
    // later.
    connect(Pause, &QPushButton::toggled, this,
            [this](bool paused) { listen(isVisible() && !paused); });
    connect(Clear, &QPushButton::clicked, this, [this] { clearRows(); });
    connect(SplitMs, &QSpinBox::valueChanged, this, [this](int ms) {
        m_builder.SetSplit(std::chrono::milliseconds(ms));
        storeSetting("SplitMs", QString::number(ms));
    });
    connect(ExportButton, &QPushButton::clicked, this, [this] { exportClicked(); });
    resize(1000, 420);
}

// The view needs its model first: a header without sections ignores the column widths set here.
void TimelineWindow::SetUpRowsView(QTableView& view) {
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setWordWrap(false);
    view.setShowGrid(false);
    // Eliding measures each cell's text once more; a cut cell shows enough.
    view.setTextElideMode(Qt::ElideNone);
    view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed row heights and column widths: nothing is measured, so a million rows scroll as
    // lightly as ten.
    QHeaderView* vertical = view.verticalHeader();
    vertical->hide();
    vertical->setSectionResizeMode(QHeaderView::Fixed);
    vertical->setDefaultSectionSize(view.fontMetrics().height() + 4);
    QHeaderView* horizontal = view.horizontalHeader();
    horizontal->setSectionResizeMode(QHeaderView::Interactive);
    horizontal->setStretchLastSection(true);
    const int digit = view.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // The time text is 16 characters long, so 18 digits leave a little room. The answer column
    // gets no width because the last section stretches.
    view.setColumnWidth(TimelineModel::TimeColumn, digit * 18);
    view.setColumnWidth(TimelineModel::DeltaColumn, digit * 10);
    view.setColumnWidth(TimelineModel::DirectionColumn, digit * 13);
    view.setColumnWidth(TimelineModel::TextColumn, digit * 24);
    view.setColumnWidth(TimelineModel::HexColumn, digit * 18);
}

// The window is placed beside its owner only the first time; later calls leave it where the user
// moved it.
void TimelineWindow::ShowBeside() {
    if (!m_placed && m_owner != nullptr) {
        m_placed = true;
        PlaceToolWindowBeside(*this, *m_owner);
    }
    show();
    raise();
    activateWindow();
}

// Values that are missing or out of range leave the defaults. Open is read last, because showing
// the window starts the recording, which should already run with the stored bounds.
void TimelineWindow::LoadSettings() {
    if (const auto keep = settingNumber(m_settingsFile, "KeepMiB", 1, kLargestKeepMiB)) {
        // The shift turns MiB into bytes: 64 becomes 67108864. Follow then adjusts the table in
        // case the new bound cost rows.
        m_store.SetKeepBytes(static_cast<std::size_t>(*keep) << 20);
        m_model->Follow();
    }
    if (const auto split = settingNumber(m_settingsFile, "SplitMs", 1, kLargestSplitMs)) {
        // Without the blocker, valueChanged would write the value just read back to the file;
        // SetSplit is called directly instead.
        const QSignalBlocker blocker(SplitMs);
        SplitMs->setValue(*split);
        m_builder.SetSplit(std::chrono::milliseconds(*split));
    }
    if (ReadSettingValue(m_settingsFile, "Timeline", "Open") == "1") {
        ShowBeside();
    }
}

void TimelineWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    listen(!Pause->isChecked());
    storeSetting("Open", QStringLiteral("1"));
}

// Stops the recording but leaves the Open setting alone, since being hidden is not the same as
// being closed by the user.
void TimelineWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    listen(false);
}

void TimelineWindow::closeEvent(QCloseEvent* event) {
    // Only a close by the user: when the main window goes, this one is not closed, and the
    // next run opens it again.
    storeSetting("Open", QStringLiteral("0"));
    QWidget::closeEvent(event);
}

// Starts or stops the recording. The early return makes repeated calls harmless and protects the
// stop branch, which needs the feed that a start created: while m_listening is true, m_feed is
// set.
void TimelineWindow::listen(bool on) {
    if (on == m_listening) {
        return;
    }
    m_listening = on;
    if (on) {
        // A fresh feed: a write that began before the last stop never ends in this one.
        m_feed = std::make_unique<TimelineFeed>();
        m_port.SetLineTap(m_feed.get());
        m_poll->start();
        return;
    }
    // With the tap off first, TakeAll below is the last look into this feed.
    m_port.SetLineTap(nullptr);
    m_poll->stop();
    m_feed->TakeAll(m_pieces);
    for (const LinePiece& piece : m_pieces) {
        m_builder.Add(piece);
    }
    m_pieces.clear();
    // Moves this feed's losses into the running total before the next start replaces it.
    // updateFoot does not count them twice, because m_listening is already false.
    m_lostShown += m_feed->LostBytes();
    // Comes after the last pieces are added, so that bytes from after the pause do not continue a
    // row from before it.
    m_builder.EndRow();
    // Answers that come while nothing listens are not seen.
    m_builder.ForgetWaiting();
    m_model->Follow();
    updateFoot();
}

void TimelineWindow::Poll() {
    if (!m_listening) {
        return;
    }
    // One reading serves both Take and EndIdleRow. A later one for the second could count as
    // silence a stretch in which the next piece already waits in the feed.
    const auto now = std::chrono::steady_clock::now();
    m_feed->Take(m_pieces, now);
    for (const LinePiece& piece : m_pieces) {
        m_builder.Add(piece);
    }
    // Decided before EndIdleRow, which may close the open row: asked afterwards, that last change
    // would never reach the table.
    const bool changed = !m_pieces.empty() || m_builder.OpenRow() != nullptr;
    m_pieces.clear();
    m_builder.EndIdleRow(now);
    if (!changed) {
        return;
    }
    QScrollBar* scroll = Rows->verticalScrollBar();
    // Read before Follow, because added rows raise the maximum. The table scrolls along only if
    // the user had not scrolled up; an empty table counts as being at its end.
    const bool atEnd = scroll->value() == scroll->maximum();
    m_model->Follow();
    if (atEnd) {
        Rows->scrollToBottom();
    }
    updateFoot();
}

void TimelineWindow::clearRows() {
    m_store.Clear();
    m_builder.Clear();
    m_lostShown = 0;
    if (m_listening) {
        // What the old feed still held belongs to the rows just cleared.
        m_port.SetLineTap(nullptr);
        // The assignment destroys the old feed, hence the tap removed first. When nothing listens,
        // the stop has already emptied the feed.
        m_feed = std::make_unique<TimelineFeed>();
        m_port.SetLineTap(m_feed.get());
    }
    m_model->Reset();
    updateFoot();
}

int TimelineWindow::RowCount() const {
    return m_model->rowCount();
}

void TimelineWindow::updateFoot() {
    // The feed is asked only while listening: before the first start there is none, and after a
    // stop its losses are already in m_lostShown.
    const std::uint64_t lost = m_lostShown + (m_listening ? m_feed->LostBytes() : 0);
    QString dropped;
    if (m_store.Dropped() > 0) {
        dropped = QStringLiteral("%1 earlier rows dropped").arg(m_store.Dropped());
    }
    if (lost > 0) {
        // Both parts are joined only when both exist: "12 earlier rows dropped; 300 bytes not
        // recorded (the window fell behind)".
        dropped += (dropped.isEmpty() ? QString() : QStringLiteral("; ")) +
                   QStringLiteral("%1 bytes not recorded (the window fell behind)").arg(lost);
    }
    Dropped->setText(dropped);
    Dropped->setVisible(!dropped.isEmpty());

    QStringList kinds;
    for (const SignalKind kind : kSignalKinds) {
        const AnswerKindSummary summary = m_builder.Summary(kind);
        if (summary.answered == 0 && summary.notAnswered == 0) {
            continue;
        }
        QString line = QStringLiteral("%1: %2 answered")
                           .arg(QString::fromLatin1(SignalKindName(kind).data(),
                                                    static_cast<int>(SignalKindName(kind).size())))
                           .arg(summary.answered);
        // largest is read on the strength of median alone, so the builder has to set the two
        // together.
        if (summary.median) {
            line += QStringLiteral(", median %1 ms, largest %2 ms")
                        .arg(QString::fromStdString(Milliseconds(*summary.median)),
                             QString::fromStdString(Milliseconds(*summary.largest)));
        }
        line += QStringLiteral(", %1 not answered").arg(summary.notAnswered);
        kinds << line;
    }
    Summary->setText(kinds.isEmpty() ? QStringLiteral("Answer times: no PC signal sent yet")
                                     : QStringLiteral("Answer times \u2014 ") +
                                           kinds.join(QStringLiteral("; ")));
}

// One line per row, fields separated by tabs and each line ended by a newline. Answers appear in
// the text form only.
QString TimelineWindow::SelectedRowsText(bool hex) const {
    std::vector<int> rows;
    for (const QModelIndex& index : Rows->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    if (rows.empty()) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            rows.push_back(row);
        }
    }
    // The selection model lists rows in the order they were selected; sorting puts them back in
    // the order of the line.
    std::sort(rows.begin(), rows.end());
    QString text;
    for (const int index : rows) {
        const TimelineRow row = m_model->RowAt(index);
        text += TimelineModel::TimeText(m_clock.Wall(row.at));
        text += QLatin1Char('\t');
        text += QString::fromUtf8(DirectionText(row.direction));
        text += QLatin1Char('\t');
        text +=
            hex ? QString::fromStdString(RowHex(row.bytes)) : shownText(row.direction, row.bytes);
        if (!hex && !row.answers.empty()) {
            text += QLatin1Char('\t') + QString::fromStdString(AnswerText(row.answers));
        }
        text += QLatin1Char('\n');
    }
    return text;
}

// Covers the open row too, since rowCount includes it. The whole text is built in memory before
// the file is written.
void TimelineWindow::ExportCsv(const std::filesystem::path& file) const {
    std::string csv(CsvHeader());
    const int count = m_model->rowCount();
    for (int index = 0; index < count; ++index) {
        csv += CsvLine(m_model->RowAt(index), m_model->PreviousAt(index), m_clock);
    }
    WriteFileAtomically(file, csv);
}

void TimelineWindow::exportClicked() {
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export CSV…"), QString(), QStringLiteral("CSV (*.csv);;Alle (*)"));
    if (chosen.isEmpty()) {
        return;
    }
    // The timer keeps running while the dialog is open, so the rows written are those present once
    // it closes. The UTF-16 path keeps file names outside the local code page intact.
    RunGuarded(this, [&] { ExportCsv(std::filesystem::path(chosen.toStdU16String())); });
}

// Called from event handlers and slots, where an exception must not escape into Qt's event loop.
void TimelineWindow::storeSetting(const char* key, const QString& value) {
    try {
        StoreSettingValues(m_settingsFile, "Timeline", {{key, value.toStdString()}});
    } catch (const std::exception&) {
        // A tool window's choice: the next run takes the default instead.
    }
}

}  // namespace vexto
