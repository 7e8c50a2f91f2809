/*
 * Edits, stores and runs the user's send sequences, and the answers that start them when the
 * device sends a pattern. The tables are the working copy: an edit updates names and answer rules
 * through rebuildWatch where needed, then store writes Current() to the file, except while
 * m_loading is set. start turns a row's steps into a run in m_runs, and advance moves it on after
 * received text, the end of a send or a deadline. Runs and answers refer to a sequence by name,
 * since rows move. Changes made by code block the tables' signals where they would come back as
 * edits.
 */
#include "qt/sequences_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "qt/window_place.h"
#include "sequence/step_list.h"
#include "settings/settings_file.h"

namespace vexto {
namespace {

using Clock = SequenceRun::Clock;

// The length is passed along, so the text is not cut at an embedded zero byte.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// A cell that was not given an item has a null one; it reads as empty text.
QString textAt(const QTableWidget& table, int row, int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item ? item->text() : QString();
}

constexpr std::string_view kSection = "Sequences";

// A row without steps is one not written yet: it sends nothing and is no fault.
bool noSteps(std::string_view text) {
    // Separators count as blank too: " ; ;" has no steps, while "; wait 5" has one.
    return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

// Marks a cell the way a faulty step is marked, or takes the mark away (empty `fault`).
void markCell(QTableWidgetItem* item, const QString& fault) {
    if (!item) {
        return;
    }
    // Colour and tooltip are item data, and changing them raises cellChanged; unblocked, a mark
    // would be handled as an edit by the user.
    const QSignalBlocker blocker(item->tableWidget());
    item->setBackground(fault.isEmpty() ? QBrush() : QBrush(QColor(255, 200, 200)));
    item->setToolTip(fault);
}

// An empty Steps cell shows how steps are written, in the grey of a placeholder, also while
// it is edited.
class StepsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The base class picks the editor; the hint is added when that is a line edit, and another
        // kind is returned as it is.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setPlaceholderText(QString::fromLatin1(SequencesWindow::kStepsHint));
        }
        return editor;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base paints background, selection and text first; the hint then goes on top of an
        // empty cell.
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(Qt::DisplayRole).toString().isEmpty()) {
            return;
        }
        // The option is const and not yet filled for this cell, so a copy is completed by
        // initStyleOption before the style is asked for the text area.
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget)
                               .adjusted(3, 0, -3, 0);
        // The painter is shared with the cells painted next, so its pen is put back afterwards.
        painter->save();
        painter->setPen(item.palette.color(QPalette::PlaceholderText));
        painter->drawText(
            area, Qt::AlignLeft | Qt::AlignVCenter,
            item.fontMetrics.elidedText(QString::fromLatin1(SequencesWindow::kStepsHint),
                                        Qt::ElideRight, area.width()));
        painter->restore();
    }
};

}  // namespace

// The window is a child of `keyOwner`, which may be null. The parts have to exist before load,
// which fills the tables and writes to Message.
SequencesWindow::SequencesWindow(QWidget* keyOwner, std::filesystem::path settingsFile, Sender send)
    : QWidget(keyOwner, Qt::Tool),
      m_keyOwner(keyOwner),
      m_settingsFile(std::move(settingsFile)),
      m_send(std::move(send)) {
    setObjectName(QStringLiteral("SequencesWindow"));
    setWindowTitle(QStringLiteral("Sequences"));
    buildParts();
    load();
}

SequencesWindow::~SequencesWindow() {
    // By the time the base destructor hides the window, this class's hideEvent is no longer
    // reached, so a window still open stores its place here.
    if (isVisible()) {
        storeGeometry();
    }
}

void SequencesWindow::buildParts() {
    auto* layout = new QVBoxLayout(this);
    buildSequenceTable(layout);
    buildAnswerTable(layout);
    Message = new QLabel(this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setWordWrap(true);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Message);
    resize(640, 420);
    // load ends in say, which stops EndedLineTimer, so the timers are built before the constructor
    // loads.
    buildTimers();
    connectTables();
    bindFunctionKeys();
}

QPushButton* SequencesWindow::addButton(QBoxLayout* into, const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::fromLatin1(name));
    // A click leaves the focus where it was, in a cell being edited above all: a space
    // typed there must never press the button again.
    b->setFocusPolicy(Qt::TabFocus);
    into->addWidget(b);
    return b;
}

void SequencesWindow::buildSequenceTable(QVBoxLayout* layout) {
    auto* notation = new QLabel(QStringLiteral(
        "Sequences (steps: send TEXT; wait N; expect [Nms] PATTERN, separated by ;)"));
    // Wrapped, the line leaves the window narrow enough to lie beside the main window.
    notation->setWordWrap(true);
    layout->addWidget(notation);
    Sequences = new QTableWidget(0, 5, this);
    Sequences->setObjectName(QStringLiteral("Sequences"));
    Sequences->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Steps"),
                                          QStringLiteral("Key"), QStringLiteral("Send"),
                                          QStringLiteral("Step")});
    // The steps take what the narrow columns leave.
    Sequences->horizontalHeader()->setSectionResizeMode(StepsColumn, QHeaderView::Stretch);
    Sequences->horizontalHeader()->setSectionResizeMode(KeyColumn, QHeaderView::ResizeToContents);
    Sequences->horizontalHeader()->setSectionResizeMode(SendColumn, QHeaderView::ResizeToContents);
    Sequences->setColumnWidth(NameColumn, 90);
    Sequences->setColumnWidth(StepColumn, 90);
    Sequences->setItemDelegateForColumn(StepsColumn, new StepsDelegate(Sequences));
    layout->addWidget(Sequences);
    auto* buttons = new QHBoxLayout;
    QPushButton* add = addButton(buttons, "AddSequence", "Add");
    QPushButton* remove = addButton(buttons, "RemoveSequence", "Remove");
    QPushButton* up = addButton(buttons, "MoveUp", "Up");
    QPushButton* down = addButton(buttons, "MoveDown", "Down");
    buttons->addStretch();
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] {
        // The number starts at the row count plus one and goes up while it is taken: with
        // "Sequence 1" and "Sequence 3" there are two rows, 3 is in use, and the new one becomes
        // "Sequence 4".
        int n = Sequences->rowCount() + 1;
        while (rowOfName(QStringLiteral("Sequence %1").arg(n))) {
            ++n;
        }
        AddSequence({toUtf8(QStringLiteral("Sequence %1").arg(n)), "", 0});
        const int row = Sequences->rowCount() - 1;
        // Moving the current cell ends an edit going on elsewhere, keeping what was typed.
        Sequences->setCurrentCell(row, StepsColumn);
        Sequences->setFocus(Qt::OtherFocusReason);
        Sequences->editItem(Sequences->item(row, StepsColumn));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = Sequences->currentRow();
        if (row >= 0) {
            Sequences->removeRow(row);
            // Removing a row raises no cellChanged, so the update and the store are called here.
            // The rows below have moved up, and the row numbers kept for the answers must follow.
            rebuildWatch();
            store();
        }
    });
    connect(up, &QPushButton::clicked, this, [this] { MoveSequence(Sequences->currentRow(), -1); });
    connect(down, &QPushButton::clicked, this,
            [this] { MoveSequence(Sequences->currentRow(), 1); });
}

void SequencesWindow::buildAnswerTable(QVBoxLayout* layout) {
    auto* answerHead = new QHBoxLayout;
    AnswersOn = new QCheckBox(QStringLiteral("Answers on"), this);
    AnswersOn->setObjectName(QStringLiteral("AnswersOn"));
    answerHead->addWidget(AnswersOn);
    answerHead->addWidget(new QLabel(QStringLiteral("turn off beyond"), this));
    AnswerLimit = new QSpinBox(this);
    AnswerLimit->setObjectName(QStringLiteral("AnswerLimit"));
    AnswerLimit->setRange(1, kMostAnswerLimit);
    // Set before connectTables connects the box, so the default does not reach the settings file.
    AnswerLimit->setValue(static_cast<int>(AnswerWatch::kDefaultLimit));
    answerHead->addWidget(AnswerLimit);
    answerHead->addWidget(new QLabel(QStringLiteral("answers in a second"), this));
    answerHead->addStretch();
    layout->addLayout(answerHead);
    Answers = new QTableWidget(0, 3, this);
    Answers->setObjectName(QStringLiteral("Answers"));
    Answers->setHorizontalHeaderLabels({QStringLiteral("On"),
                                        QStringLiteral("When the device sends"),
                                        QStringLiteral("send sequence")});
    Answers->horizontalHeader()->setSectionResizeMode(PatternColumn, QHeaderView::Stretch);
    layout->addWidget(Answers);
    auto* buttons = new QHBoxLayout;
    QPushButton* addAnswer = addButton(buttons, "AddAnswer", "Add answer");
    QPushButton* removeAnswer = addButton(buttons, "RemoveAnswer", "Remove answer");
    buttons->addStretch();
    layout->addLayout(buttons);

    // No sequence and off: a ready-made answer would loop against a device that echoes.
    connect(addAnswer, &QPushButton::clicked, this, [this] {
        AddAnswer({"<AVR_REC:*>", std::string(), false});
    });
    connect(removeAnswer, &QPushButton::clicked, this, [this] {
        const int row = Answers->currentRow();
        if (row >= 0) {
            Answers->removeRow(row);
            // Called by hand, as taking a row out raises no cellChanged.
            answersEdited();
        }
    });
}

void SequencesWindow::buildTimers() {
    EndedLineTimer = new QTimer(this);
    EndedLineTimer->setSingleShot(true);
    EndedLineTimer->setInterval(kEndedLineMs);
    connect(EndedLineTimer, &QTimer::timeout, this, [this] {
        // The timer clears the line when it still tells how a run ended; say resets m_endedLineOf
        // for other messages, which therefore stay.
        if (m_endedLineOf) {
            say(QString());
        }
    });

    // One timer serves all runs: armTimer sets it for the nearest deadline, and advanceAll then
    // looks at every run.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { advanceAll(); });
}

void SequencesWindow::connectTables() {
    connect(Sequences, &QTableWidget::cellChanged, this,
            [this](int row, int column) { tableEdited(row, column); });
    connect(Answers, &QTableWidget::cellChanged, this, [this] { answersEdited(); });
    connect(AnswersOn, &QCheckBox::toggled, this, [this](bool on) {
        // The watch is switched before the store. Switching on also clears the message, such as
        // the one that told why the answers were turned off.
        m_watch.SetEnabled(on);
        if (on) {
            say(QString());
        }
        store();
    });
    connect(AnswerLimit, &QSpinBox::valueChanged, this, [this](int limit) {
        // The box's range keeps the limit at 1 or more, so the conversion to an unsigned number
        // cannot wrap.
        m_watch.SetLimit(static_cast<std::size_t>(limit));
        store();
    });
}

// F1..F12 send from the main window and from this one.
void SequencesWindow::bindFunctionKeys() {
    for (int key = 1; key <= 12; ++key) {
        // Each key is bound once in each window, as a window shortcut fires while its own window
        // is active.
        for (QWidget* owner : {m_keyOwner, static_cast<QWidget*>(this)}) {
            if (!owner) {
                continue;
            }
            auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + key - 1), owner);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, key] {
                // The row is looked up at the press, so a moved row or a changed key needs no new
                // binding.
                const int row = RowOfKey(key);
                if (row >= 0) {
                    SendSequence(row);
                }
            });
        }
    }
}

void SequencesWindow::ShowBeside() {
    // Placed on the first showing; later showings leave the window where the user put it. Until
    // then storeGeometry writes nothing.
    if (!m_placed) {
        m_placed = true;
        place();
    }
    show();
    raise();
    activateWindow();
}

void SequencesWindow::place() {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens << screen->availableGeometry();
    }
    const std::optional<QRect> remembered = PlaceFromText(
        QString::fromUtf8(ReadSettingValue(m_settingsFile, kSection, "Geometry").value_or("")));
    // A remembered place is used when it lies on a screen present now; with that monitor unplugged
    // the window goes beside the main window.
    if (remembered && OnSomeScreen(*remembered, screens)) {
        // Kept in the form PlaceText writes, which storeGeometry compares, so closing an unmoved
        // window does not write the file.
        m_storedGeometry = PlaceText(*remembered);
        setGeometry(*remembered);
        return;
    }
    if (!m_keyOwner || !m_keyOwner->screen()) {
        return;
    }
    PlaceToolWindowBeside(*this, *m_keyOwner);
}

void SequencesWindow::hideEvent(QHideEvent* event) {
    storeGeometry();
    QWidget::hideEvent(event);
}

void SequencesWindow::storeGeometry() {
    if (!m_placed) {
        return;
    }
    const QString text = PlaceText(geometry());
    if (text == m_storedGeometry) {
        return;
    }
    try {
        StoreSettingValues(m_settingsFile, kSection, {{"Geometry", toUtf8(text)}});
        // Set after the store succeeded: when it throws, the next hiding tries again even if the
        // window has not moved.
        m_storedGeometry = text;
    } catch (const std::exception& error) {
        say(QStringLiteral("Place not stored: ") + QString::fromUtf8(error.what()));
    }
}

void SequencesWindow::AddSequence(const StoredSequence& sequence) {
    // Blocked until the end of the function: filling the cells one by one would otherwise store a
    // half-built row.
    const QSignalBlocker blocker(Sequences);
    const int row = Sequences->rowCount();
    Sequences->insertRow(row);
    auto* name = new QTableWidgetItem(fromUtf8(sequence.name));
    name->setData(Qt::UserRole, name->text());  // the name answers know it by
    Sequences->setItem(row, NameColumn, name);
    Sequences->setItem(row, StepsColumn, new QTableWidgetItem(fromUtf8(sequence.steps)));
    auto* key = new QComboBox(Sequences);
    // The empty entry comes first, so that the index is the key's number: 0 for none, 5 for F5.
    key->addItem(QString());
    for (int k = 1; k <= 12; ++k) {
        key->addItem(QStringLiteral("F%1").arg(k));
    }
    // Set before the handler is connected, so the new row does not take the key from another while
    // it is being built.
    key->setCurrentIndex(sequence.key);
    connect(key, &QComboBox::currentIndexChanged, this, [this, key](int index) {
        // One key sends one sequence: the key leaves any other that had it.
        for (int r = 0; r < Sequences->rowCount(); ++r) {
            auto* other = qobject_cast<QComboBox*>(Sequences->cellWidget(r, KeyColumn));
            if (other && other != key && index != 0 && other->currentIndex() == index) {
                // Without this the other box would run this same handler and store the table
                // before the change is complete.
                const QSignalBlocker quiet(other);
                other->setCurrentIndex(0);
            }
        }
        markNames();
        store();
    });
    Sequences->setCellWidget(row, KeyColumn, key);
    setSendButton(row);
    auto* step = new QTableWidgetItem;
    // Enabled without the editable flag: the cell shows the running step and takes no typing.
    step->setFlags(Qt::ItemIsEnabled);
    Sequences->setItem(row, StepColumn, step);
    // Needs the Send button to be in its cell already, since the check enables or disables it.
    checkSequence(row, false);
    // Code that adds many rows sets m_loading and rebuilds once after the last one.
    if (!m_loading) {
        rebuildWatch();
        store();
    }
}

void SequencesWindow::setSendButton(int row) {
    auto* send = new QPushButton(QStringLiteral("Send"), Sequences);
    send->setFocusPolicy(Qt::TabFocus);
    connect(send, &QPushButton::clicked, this, [this, send] {
        // The button finds its row when clicked, because rows removed above it change its number.
        for (int r = 0; r < Sequences->rowCount(); ++r) {
            if (Sequences->cellWidget(r, SendColumn) == send) {
                SendSequence(r);
                return;
            }
        }
    });
    Sequences->setCellWidget(row, SendColumn, send);
}

void SequencesWindow::AddAnswer(const StoredAnswer& answer) {
    const QSignalBlocker blocker(Answers);
    const int row = Answers->rowCount();
    Answers->insertRow(row);
    auto* on = new QTableWidgetItem;
    on->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    on->setCheckState(answer.on ? Qt::Checked : Qt::Unchecked);
    Answers->setItem(row, OnColumn, on);
    Answers->setItem(row, PatternColumn, new QTableWidgetItem(fromUtf8(answer.pattern)));
    // Comes after the On cell is set, because an answer without a sequence is switched off and
    // disabled there, whatever `answer.on` says.
    setAnswerSequence(row, fromUtf8(answer.sequence));
    if (!m_loading) {
        answersEdited();
    }
}

void SequencesWindow::MoveSequence(int row, int by) {
    const int to = row + by;
    // The current row is -1 when no cell is current, and the first and last rows have no neighbour
    // on one side; nothing moves then.
    if (row < 0 || to < 0 || to >= Sequences->rowCount()) {
        return;
    }
    SequenceSettings settings = Current();
    // The swap is done on a copy of the contents and the table is filled anew, since each row also
    // holds widgets with their own handlers. Row 2 moved by -1 changes places with row 1.
    std::swap(settings.sequences[static_cast<std::size_t>(row)],
              settings.sequences[static_cast<std::size_t>(to)]);
    {
        // Ends with this block: the store further down would return at once if the flag were still
        // set.
        const QScopedValueRollback loading(m_loading, true);
        Sequences->setRowCount(0);
        for (const StoredSequence& sequence : settings.sequences) {
            AddSequence(sequence);
        }
    }
    // The current cell follows the moved sequence, so pressing Up or Down again moves the same
    // one.
    Sequences->setCurrentCell(to, NameColumn);
    rebuildWatch();
    store();
}

// Reads everything from the widgets in row order. Faulty steps and patterns are included as
// written, so they are stored as well.
SequenceSettings SequencesWindow::Current() const {
    SequenceSettings settings;
    for (int r = 0; r < Sequences->rowCount(); ++r) {
        const auto* key = qobject_cast<QComboBox*>(Sequences->cellWidget(r, KeyColumn));
        settings.sequences.push_back({toUtf8(textAt(*Sequences, r, NameColumn)),
                                      toUtf8(textAt(*Sequences, r, StepsColumn)),
                                      key ? key->currentIndex() : 0});
    }
    for (int r = 0; r < Answers->rowCount(); ++r) {
        const QTableWidgetItem* on = Answers->item(r, OnColumn);
        settings.answers.push_back({toUtf8(textAt(*Answers, r, PatternColumn)),
                                    toUtf8(answerSequence(r)),
                                    on && on->checkState() == Qt::Checked});
    }
    settings.answersOn = AnswersOn->isChecked();
    settings.answerLimit = AnswerLimit->value();
    return settings;
}

void SequencesWindow::load() {
    // Holds for the whole load, so the handlers of the boxes set below do not write the file. The
    // rollback also takes effect when something throws.
    const QScopedValueRollback loading(m_loading, true);
    LoadedSequenceSettings loaded = LoadSequenceSettings(m_settingsFile);
    // Sequences go in before answers, whose boxes list the names present when they are filled.
    for (const StoredSequence& sequence : loaded.settings.sequences) {
        AddSequence(sequence);
    }
    for (const StoredAnswer& answer : loaded.settings.answers) {
        AddAnswer(answer);
    }
    // The box limits the value to its range, so a 0 would become 1.
    AnswerLimit->setValue(loaded.settings.answerLimit);
    // The guard takes the value the box shows, so the two never differ.
    m_watch.SetLimit(static_cast<std::size_t>(AnswerLimit->value()));
    AnswersOn->setChecked(loaded.settings.answersOn);
    // toggled is raised when the box changes; a choice equal to the box's first state reaches the
    // watch through this call.
    m_watch.SetEnabled(loaded.settings.answersOn);
    rebuildWatch();
    // What the rows loaded lack (told by rebuildWatch), then what could not be loaded at all.
    QStringList lines;
    if (!Message->text().isEmpty()) {
        lines << Message->text();
    }
    for (const std::string& message : loaded.skipped) {
        lines << fromUtf8(message);
    }
    say(lines.join(QLatin1Char('\n')));
}

void SequencesWindow::store() {
    if (m_loading) {
        return;
    }
    // A failed store is shown and not passed on: the edit stays in the table for this run, and the
    // next edit stores everything again.
    try {
        StoreSequenceSettings(m_settingsFile, Current());
    } catch (const std::exception& error) {
        say(QStringLiteral("Sequences not stored: ") + QString::fromUtf8(error.what()));
    }
}

void SequencesWindow::tableEdited(int row, int column) {
    if (column == NameColumn) {
        // A refused name has been put back already, so there is nothing new to store.
        if (!renamed(row)) {
            return;
        }
        rebuildWatch();
    } else if (column == StepsColumn) {
        // The result is not used: steps with a fault are marked and told, and stored all the same.
        checkSequence(row, true);
    }
    store();
}

bool SequencesWindow::renamed(int row) {
    QTableWidgetItem* item = Sequences->item(row, NameColumn);
    if (!item) {
        return false;
    }
    // The item's user data holds the last accepted name, which is still known after the cell's
    // text has changed.
    const QString was = item->data(Qt::UserRole).toString();
    const QString name = item->text();
    if (name == was) {
        return true;
    }
    QString refusal;
    if (name.isEmpty()) {
        refusal = QStringLiteral("A sequence needs a name: it stays \"%1\"").arg(was);
    }
    // The row itself is skipped, and the loop ends at the first clash, so one refusal is told.
    for (int r = 0; r < Sequences->rowCount() && refusal.isEmpty(); ++r) {
        if (r != row && textAt(*Sequences, r, NameColumn) == name) {
            refusal =
                QStringLiteral("There is a sequence named \"%1\" already: the name stays \"%2\"")
                    .arg(name, was);
        }
    }
    if (!refusal.isEmpty()) {
        {
            // Putting the old text back is itself a change of the cell; blocked, it does not start
            // another rename.
            const QSignalBlocker blocker(Sequences);
            item->setText(was);
        }
        say(refusal);
        return false;
    }
    {
        const QSignalBlocker blocker(Sequences);
        item->setData(Qt::UserRole, name);
    }
    // Answers follow their sequence, unless another row still goes by the old name.
    if (!rowOfName(was)) {
        for (int r = 0; r < Answers->rowCount(); ++r) {
            if (answerSequence(r) == was) {
                setAnswerSequence(r, name);
            }
        }
        // Runs find their row by name: without the new name, showStep would find no cell for a run
        // still going.
        for (Run& run : m_runs) {
            if (run.name == was) {
                run.name = name;
            }
        }
        if (m_endedLineOf == was) {
            m_endedLineOf = name;
        }
    }
    return true;
}

// Marks the Steps cell and sets the Send button. True means that the steps can be read; empty
// steps give false without a mark.
bool SequencesWindow::checkSequence(int row, bool showInWindow) {
    QTableWidgetItem* steps = Sequences->item(row, StepsColumn);
    if (!steps) {
        return false;
    }
    const std::string text = toUtf8(steps->text());
    auto* send = qobject_cast<QPushButton*>(Sequences->cellWidget(row, SendColumn));
    if (send) {
        // Faulty steps leave the button enabled: pressing it makes start tell what is wrong.
        send->setEnabled(!noSteps(text));
    }
    if (noSteps(text)) {
        markCell(steps, QString());
        return false;
    }
    try {
        // Whether a preset may use a matched number depends on how the sequence is started;
        // that is checked when it starts.
        CheckStepList(text, true);
        markCell(steps, QString());
        return true;
    } catch (const ENotation& error) {
        // Both values go into one arg call, so a "%2" inside a name is not taken for a
        // placeholder.
        const QString message = QStringLiteral("%1: %2").arg(textAt(*Sequences, row, NameColumn),
                                                             QString::fromUtf8(error.what()));
        markCell(steps, message);
        if (showInWindow) {
            say(message);
        }
        return false;
    }
}

// Each row is compared with those above it, so the later of two equal names or keys gets the mark:
// with A, B, A it is the third row, as look-ups take the first.
void SequencesWindow::markNames() {
    QStringList names;
    std::vector<int> keys;
    for (int r = 0; r < Sequences->rowCount(); ++r) {
        const QString name = textAt(*Sequences, r, NameColumn);
        const auto* box = qobject_cast<QComboBox*>(Sequences->cellWidget(r, KeyColumn));
        const int key = box ? box->currentIndex() : 0;
        QStringList faults;
        if (name.isEmpty()) {
            faults << QStringLiteral("no name");
        } else if (names.contains(name)) {
            faults << QStringLiteral(
                          "the name \"%1\" is used twice: answers and runs take the "
                          "first")
                          .arg(name);
        }
        // Key 0 means no key, and many rows may have it.
        if (key != 0 && std::find(keys.begin(), keys.end(), key) != keys.end()) {
            faults << QStringLiteral("F%1 is used twice: it sends the first").arg(key);
        }
        names << name;
        keys.push_back(key);
        markCell(Sequences->item(r, NameColumn), faults.join(QStringLiteral("; ")));
    }
}

QString SequencesWindow::answerSequence(int row) const {
    const auto* box = qobject_cast<QComboBox*>(Answers->cellWidget(row, SequenceColumn));
    return box ? box->currentText() : QString();
}

// Creates the row's box on first use, brings its list up to date, selects `name` and sets whether
// the On cell can be used. An empty name means that no sequence is chosen.
void SequencesWindow::setAnswerSequence(int row, const QString& name) {
    auto* box = qobject_cast<QComboBox*>(Answers->cellWidget(row, SequenceColumn));
    if (!box) {
        box = new QComboBox(Answers);
        box->setPlaceholderText(QStringLiteral("choose a sequence"));
        connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
            for (int r = 0; r < Answers->rowCount(); ++r) {
                if (Answers->cellWidget(r, SequenceColumn) == box) {
                    QTableWidgetItem* on = Answers->item(r, OnColumn);
                    // A disabled On cell is the sign that no sequence was chosen so far. It is
                    // read before the next call, which enables the cell.
                    const bool hadNone = on && !(on->flags() & Qt::ItemIsEnabled);
                    setAnswerSequence(r, box->currentText());
                    // The first sequence chosen turns the answer on: that is what it waited for.
                    if (hadNone && !box->currentText().isEmpty()) {
                        const QSignalBlocker blocker(Answers);
                        // Blocked because answersEdited follows and handles both changes together.
                        on->setCheckState(Qt::Checked);
                    }
                    answersEdited();
                    return;
                }
            }
        });
        Answers->setCellWidget(row, SequenceColumn, box);
    }
    QStringList names;
    for (int r = 0; r < Sequences->rowCount(); ++r) {
        const QString each = textAt(*Sequences, r, NameColumn);
        // A name two rows share is listed once; rows without a name are left out.
        if (!each.isEmpty() && !names.contains(each)) {
            names << each;
        }
    }
    // A name no sequence has any more stays, marked, until the user chooses another.
    if (!name.isEmpty() && !names.contains(name)) {
        names << name;
    }
    {
        // Clearing and selecting raise currentIndexChanged; unblocked, the box's handler would
        // call answersEdited, which leads through rebuildWatch back to here.
        const QSignalBlocker quiet(box);
        // The items are replaced when the names or their order differ; an otherwise unchanged box
        // keeps its list.
        if (names != [box] {
                QStringList items;
                for (int i = 0; i < box->count(); ++i) {
                    items << box->itemText(i);
                }
                return items;
            }()) {
            box->clear();
            box->addItems(names);
        }
        // Index -1 selects nothing and shows the placeholder text.
        box->setCurrentIndex(name.isEmpty() ? -1 : int(names.indexOf(name)));
    }
    // Off until it has a sequence to send.
    if (QTableWidgetItem* on = Answers->item(row, OnColumn)) {
        const QSignalBlocker blocker(Answers);
        const Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        if (name.isEmpty()) {
            // The check is taken away along with the enabled flag, so rebuildWatch cannot read
            // such an answer as on.
            on->setCheckState(Qt::Unchecked);
            on->setFlags(flags);
        } else {
            on->setFlags(flags | Qt::ItemIsEnabled);
        }
    }
}

void SequencesWindow::refreshAnswerChoices() {
    for (int r = 0; r < Answers->rowCount(); ++r) {
        // Giving each box its own current name again keeps the choice while the list of names is
        // renewed.
        setAnswerSequence(r, answerSequence(r));
    }
}

std::optional<int> SequencesWindow::rowOfName(const QString& name) const {
    // With two rows of one name the first is found, as the mark in the table says.
    for (int r = 0; r < Sequences->rowCount(); ++r) {
        if (textAt(*Sequences, r, NameColumn) == name) {
            return r;
        }
    }
    return std::nullopt;
}

// `key` must be 1 to 12: with 0 this would find the first row that has no key.
int SequencesWindow::RowOfKey(int key) const {
    for (int r = 0; r < Sequences->rowCount(); ++r) {
        const auto* box = qobject_cast<QComboBox*>(Sequences->cellWidget(r, KeyColumn));
        if (box && box->currentIndex() == key) {
            return r;
        }
    }
    return -1;
}

void SequencesWindow::answersEdited() {
    rebuildWatch();
    store();
}

// Hands the finished answers to the watch as rules. Patterns, switches and m_answerSequenceRows
// grow together, so a rule's index finds its sequence's row: when the second of three answers is
// faulty, rule 1 is the third answer.
void SequencesWindow::rebuildWatch() {
    // Every change of the sequences passes here: names, keys and the answers' lists follow.
    markNames();
    refreshAnswerChoices();
    std::vector<TextPattern> patterns;
    std::vector<bool> on;
    m_answerSequenceRows.clear();
    QStringList problems;
    for (int r = 0; r < Answers->rowCount(); ++r) {
        const QString name = answerSequence(r);
        const std::string written = toUtf8(textAt(*Answers, r, PatternColumn));
        QString fault;
        std::optional<TextPattern> pattern;
        try {
            // Each pattern is read by itself, so one fault leaves the other answers working.
            pattern = TextPattern::Literal(written);
        } catch (const ENotation& error) {
            fault = QString::fromUtf8(error.what());
        }
        if (!fault.isEmpty()) {
            fault = QStringLiteral("Answer %1's pattern: %2").arg(r + 1).arg(fault);
            problems << fault;
        }
        markCell(Answers->item(r, PatternColumn), fault);
        const std::optional<int> row = rowOfName(name);
        if (auto* box = Answers->cellWidget(r, SequenceColumn); box && !name.isEmpty() && !row) {
            // Answers are counted from 1 in messages, as the user sees them, while r counts from
            // 0.
            const QString missing =
                QStringLiteral("Answer %1: no sequence named \"%2\"").arg(r + 1).arg(name);
            box->setToolTip(missing);
            problems << missing;
        } else if (box) {
            box->setToolTip(QString());
        }
        // An answer not finished yet (no sequence chosen) is no rule and no fault.
        if (!fault.isEmpty() || !row) {
            continue;
        }
        patterns.push_back(std::move(*pattern));
        const QTableWidgetItem* item = Answers->item(r, OnColumn);
        // An answer switched off is still passed as a rule, with its switch off.
        on.push_back(item && item->checkState() == Qt::Checked);
        m_answerSequenceRows.push_back(*row);
    }
    // Read before the rules are replaced and set again after, so that an edit of the tables does
    // not change whether answers are on.
    const bool enabled = m_watch.Enabled();
    m_watch.SetRules(std::move(patterns), std::move(on));
    m_watch.SetEnabled(enabled);
    // Without problems the message stays as it is, so another message is not wiped by an unrelated
    // edit.
    if (!problems.isEmpty()) {
        say(problems.join(QLatin1Char('\n')));
    }
}

// False means that the row does not exist or has no steps. True means that a start was tried;
// faulty steps are told by start and still give true.
bool SequencesWindow::SendSequence(int row) {
    if (row < 0 || row >= Sequences->rowCount() ||
        noSteps(toUtf8(textAt(*Sequences, row, StepsColumn)))) {
        return false;
    }
    start(row, std::nullopt, false);
    return true;
}

void SequencesWindow::start(int row, std::optional<std::uint8_t> matched, bool answer) {
    const QString name = textAt(*Sequences, row, NameColumn);
    const std::string text = toUtf8(textAt(*Sequences, row, StepsColumn));
    if (noSteps(text)) {
        return;
    }
    // How its last run ended is no news once it runs again.
    if (m_endedLineOf == name) {
        say(QString());
    }
    std::unique_ptr<SequenceRun> run;
    try {
        // `answer` tells the check whether a matched number may be used: a sequence started by
        // hand has none, so the same steps can pass as an answer and be refused here.
        CheckStepList(text, answer);
        run = answer ? std::make_unique<SequenceRun>(ParseStepList(text), matched)
                     : std::make_unique<SequenceRun>(ParseStepList(text));
    } catch (const std::exception& error) {
        // Marks the cell without a message of its own, as the next line tells the fault.
        checkSequence(row, false);
        say(QStringLiteral("%1 not sent: %2").arg(name, QString::fromUtf8(error.what())));
        return;
    }
    run->Start(Clock::now());
    m_runs.push_back({name, row, std::move(run)});
    // The first step is taken at once; a run that has ended by then is removed again.
    if (!advance(m_runs.back())) {
        m_runs.pop_back();
    }
    armTimer();
}

bool SequencesWindow::WantsReceived() const {
    // With no run and the answers off, Received would do nothing with the text.
    return !m_runs.empty() || m_watch.Enabled();
}

void SequencesWindow::Received(std::string_view decoded) {
    if (!m_runs.empty()) {
        // Every run gets the text before one of them moves on. Answers come after this, so a run
        // started by an answer does not see the text that started it.
        for (Run& run : m_runs) {
            run.run->Received(decoded);
        }
        advanceAll();
    }
    if (!m_watch.Enabled()) {
        return;
    }
    const std::vector<AnswerFiring> firings = m_watch.Received(decoded, Clock::now());
    for (const AnswerFiring& firing : firings) {
        // The rule's index is a position in the lists rebuildWatch made last; `number` is what the
        // pattern matched, if anything.
        start(m_answerSequenceRows.at(firing.rule), firing.number, true);
    }
    if (m_watch.Tripped()) {
        {
            // Blocked, the box does not call its handler, so the store is called here.
            const QSignalBlocker blocker(AnswersOn);
            AnswersOn->setChecked(false);
        }
        store();
        say(QStringLiteral("Answers turned off: more than %1 answers in one second (a loop?)")
                .arg(m_watch.Limit()));
    }
}

void SequencesWindow::advanceAll() {
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if (advance(*it)) {
            ++it;
        } else {
            // erase returns the run after the removed one, so none is skipped.
            it = m_runs.erase(it);
        }
    }
    armTimer();
}

// Takes the run as far as it can go now and shows where it stands. False means that it has ended
// and the caller must remove it from m_runs.
bool SequencesWindow::advance(Run& run) {
    SequenceRun& steps = *run.run;
    try {
        const SequenceRun::State state =
            steps.Advance(Clock::now(), [this](const SequenceStep&, const std::string& bytes,
                                               const SequenceRun::SendEnded& ended) {
                // `ended` is captured by value because the send's result may come after this call
                // has returned. The run itself is not captured, since m_runs may move or erase it
                // meanwhile.
                m_send(bytes, [this, ended](const SendResult& result) {
                    ended(result, Clock::now());
                    advanceAll();
                });
            });
        if (state == SequenceRun::State::Done) {
            showStep(run, QString());
            return false;
        }
        if (state == SequenceRun::State::NotSent) {
            showStep(run, QString());
            // This message stays until another replaces it, while the two ends told through
            // sayEnded clear themselves after kEndedLineMs.
            say(QStringLiteral("%1 ended: %2").arg(run.name, QString::fromUtf8(steps.Failure())));
            return false;
        }
        if (state == SequenceRun::State::TimedOut) {
            // The step is read before the message is built; its index counts from 0, so index 0 is
            // told as step 1.
            const SequenceStep& step = steps.Step(steps.StepIndex());
            showStep(run, QString());
            sayEnded(run.name, QStringLiteral("%1 ended: step %2 (%3) timed out after %4 ms")
                                   .arg(run.name)
                                   .arg(steps.StepIndex() + 1)
                                   .arg(QString::fromUtf8(step.written))
                                   .arg(step.time.count()));
            return false;
        }
    } catch (const std::exception& error) {
        // An exception ends this run alone; the others go on.
        showStep(run, QString());
        sayEnded(run.name,
                 QStringLiteral("%1 ended: %2").arg(run.name, QString::fromUtf8(error.what())));
        return false;
    }
    // At index 1 of three steps the cell starts with "2 of 3: ", followed by the step as written.
    showStep(run, QStringLiteral("%1 of %2: %3")
                      .arg(steps.StepIndex() + 1)
                      .arg(steps.StepCount())
                      .arg(QString::fromUtf8(steps.Step(steps.StepIndex()).written)));
    return true;
}

void SequencesWindow::showStep(const Run& run, const QString& text) {
    const std::optional<int> row = rowOfName(run.name);
    // The sequence may have been removed while its run goes on; there is no cell to write to then.
    if (!row) {
        return;
    }
    if (QTableWidgetItem* item = Sequences->item(*row, StepColumn); item && item->text() != text) {
        // The Step cell is not the user's to edit, and an unblocked change would store the
        // settings at every step.
        const QSignalBlocker blocker(Sequences);
        item->setText(text);
    }
}

void SequencesWindow::armTimer() {
    std::optional<Clock::time_point> next;
    for (const Run& run : m_runs) {
        if (const auto deadline = run.run->Deadline()) {
            // The earliest deadline counts: with 40 ms and 15 ms left, the timer is set for 15 ms.
            next = next ? std::min(*next, *deadline) : *deadline;
        }
    }
    // Runs without a deadline are moved on by received text or the end of a send, so no timer is
    // needed.
    if (!next) {
        m_timer->stop();
        return;
    }
    // Rounded up, so the timer does not fire before the deadline: 0.3 ms left becomes 1 ms, where
    // cutting it off would give 0 and wake the runs too early.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    // A deadline already passed gives 0 and fires at once. The upper limit of a day, 86,400,000
    // ms, fits an int; a longer wait is armed again when the timer fires.
    m_timer->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 24 * 3600 * 1000)));
}

void SequencesWindow::StopRuns() {
    for (const Run& run : m_runs) {
        // The cells are cleared while the runs still exist, as each run's name leads to its row.
        showStep(run, QString());
    }
    if (!m_runs.empty()) {
        say(QStringLiteral("Stopped"));
    }
    m_runs.clear();
    m_timer->stop();
}

void SequencesWindow::say(const QString& message) {
    // A new message takes the place of an ended run's line, so the timer for that line must not
    // clear it later.
    m_endedLineOf.reset();
    EndedLineTimer->stop();
    Message->setText(message);
}

void SequencesWindow::sayEnded(const QString& name, const QString& message) {
    // Comes first, because say resets the name and stops the timer that the next two lines set.
    say(message);
    m_endedLineOf = name;
    EndedLineTimer->start();
}

}  // namespace vexto
