#include "qt/sequences_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "sequence/step_list.h"

namespace vexto {
namespace {

using Clock = SequenceRun::Clock;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QString textAt(const QTableWidget& table, int row, int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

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

SequencesWindow::~SequencesWindow() = default;

void SequencesWindow::buildParts() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral(
        "Sequences (steps: send TEXT; wait N; expect [Nms] PATTERN, separated by ;)")));
    Sequences = new QTableWidget(0, 5, this);
    Sequences->setObjectName(QStringLiteral("Sequences"));
    Sequences->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Steps"),
                                          QStringLiteral("Key"), QString(),
                                          QStringLiteral("Step")});
    Sequences->horizontalHeader()->setSectionResizeMode(StepsColumn, QHeaderView::Stretch);
    layout->addWidget(Sequences);
    auto* sequenceButtons = new QHBoxLayout;
    const auto button = [this](QBoxLayout* into, const char* name, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        into->addWidget(b);
        return b;
    };
    QPushButton* add = button(sequenceButtons, "AddSequence", "Add");
    QPushButton* remove = button(sequenceButtons, "RemoveSequence", "Remove");
    QPushButton* up = button(sequenceButtons, "MoveUp", "Up");
    QPushButton* down = button(sequenceButtons, "MoveDown", "Down");
    sequenceButtons->addStretch();
    layout->addLayout(sequenceButtons);

    auto* answerHead = new QHBoxLayout;
    AnswersOn = new QCheckBox(QStringLiteral("Answers on"), this);
    AnswersOn->setObjectName(QStringLiteral("AnswersOn"));
    answerHead->addWidget(AnswersOn);
    answerHead->addWidget(new QLabel(QStringLiteral("turn off beyond"), this));
    AnswerLimit = new QSpinBox(this);
    AnswerLimit->setObjectName(QStringLiteral("AnswerLimit"));
    AnswerLimit->setRange(1, 100000);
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
    auto* answerButtons = new QHBoxLayout;
    QPushButton* addAnswer = button(answerButtons, "AddAnswer", "Add answer");
    QPushButton* removeAnswer = button(answerButtons, "RemoveAnswer", "Remove answer");
    answerButtons->addStretch();
    layout->addLayout(answerButtons);

    Message = new QLabel(this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setWordWrap(true);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Message);
    resize(640, 420);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { advanceAll(); });

    connect(add, &QPushButton::clicked, this, [this] {
        int n = Sequences->rowCount() + 1;
        while (rowOfName(QStringLiteral("Sequence %1").arg(n))) {
            ++n;
        }
        AddSequence({toUtf8(QStringLiteral("Sequence %1").arg(n)), "send ", 0});
        Sequences->setCurrentCell(Sequences->rowCount() - 1, StepsColumn);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = Sequences->currentRow();
        if (row >= 0) {
            Sequences->removeRow(row);
            rebuildWatch();
            store();
        }
    });
    connect(up, &QPushButton::clicked, this, [this] { MoveSequence(Sequences->currentRow(), -1); });
    connect(down, &QPushButton::clicked, this,
            [this] { MoveSequence(Sequences->currentRow(), 1); });
    connect(addAnswer, &QPushButton::clicked, this, [this] {
        const QString first =
            Sequences->rowCount() > 0 ? textAt(*Sequences, 0, NameColumn) : QString();
        AddAnswer({"<AVR_REC:*>", toUtf8(first), true});
    });
    connect(removeAnswer, &QPushButton::clicked, this, [this] {
        const int row = Answers->currentRow();
        if (row >= 0) {
            Answers->removeRow(row);
            answersEdited();
        }
    });
    connect(Sequences, &QTableWidget::cellChanged, this,
            [this](int row, int column) { tableEdited(row, column); });
    connect(Answers, &QTableWidget::cellChanged, this, [this] { answersEdited(); });
    connect(AnswersOn, &QCheckBox::toggled, this, [this](bool on) {
        m_watch.SetEnabled(on);
        if (on) {
            say(QString());
        }
        store();
    });
    connect(AnswerLimit, &QSpinBox::valueChanged, this, [this](int limit) {
        m_watch.SetLimit(static_cast<std::size_t>(limit));
        store();
    });

    // F1..F12 send from the main window and from this one.
    for (int key = 1; key <= 12; ++key) {
        for (QWidget* owner : {m_keyOwner, static_cast<QWidget*>(this)}) {
            if (!owner) {
                continue;
            }
            auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + key - 1), owner);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, key] {
                const int row = RowOfKey(key);
                if (row >= 0) {
                    SendSequence(row);
                }
            });
        }
    }
}

void SequencesWindow::ShowBeside() {
    if (!m_placed && m_keyOwner) {
        m_placed = true;
        const QRect owner = m_keyOwner->frameGeometry();
        QPoint at = owner.topRight() + QPoint(8, 0);
        if (const QScreen* screen = m_keyOwner->screen()) {
            const QRect room = screen->availableGeometry();
            // Beside on the right where it fits, else on the left, else as near as it goes.
            if (at.x() + width() > room.right()) {
                const int left = owner.left() - 8 - width();
                at.setX(left >= room.left() ? left : std::max(room.left(), room.right() - width()));
            }
        }
        move(at);
    }
    show();
    raise();
    activateWindow();
}

void SequencesWindow::AddSequence(const StoredSequence& sequence) {
    const QSignalBlocker blocker(Sequences);
    const int row = Sequences->rowCount();
    Sequences->insertRow(row);
    Sequences->setItem(row, NameColumn, new QTableWidgetItem(fromUtf8(sequence.name)));
    Sequences->setItem(row, StepsColumn, new QTableWidgetItem(fromUtf8(sequence.steps)));
    auto* key = new QComboBox(Sequences);
    key->addItem(QString());
    for (int k = 1; k <= 12; ++k) {
        key->addItem(QStringLiteral("F%1").arg(k));
    }
    key->setCurrentIndex(sequence.key);
    connect(key, &QComboBox::currentIndexChanged, this, [this, key](int index) {
        // One key sends one sequence: the key leaves any other that had it.
        for (int r = 0; r < Sequences->rowCount(); ++r) {
            auto* other = qobject_cast<QComboBox*>(Sequences->cellWidget(r, KeyColumn));
            if (other && other != key && index != 0 && other->currentIndex() == index) {
                const QSignalBlocker quiet(other);
                other->setCurrentIndex(0);
            }
        }
        store();
    });
    Sequences->setCellWidget(row, KeyColumn, key);
    setSendButton(row);
    auto* step = new QTableWidgetItem;
    step->setFlags(Qt::ItemIsEnabled);
    Sequences->setItem(row, StepColumn, step);
    checkSequence(row, false);
    if (!m_loading) {
        rebuildWatch();
        store();
    }
}

void SequencesWindow::setSendButton(int row) {
    auto* send = new QPushButton(QStringLiteral("Send"), Sequences);
    connect(send, &QPushButton::clicked, this, [this, send] {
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
    Answers->setItem(row, SequenceColumn, new QTableWidgetItem(fromUtf8(answer.sequence)));
    if (!m_loading) {
        answersEdited();
    }
}

void SequencesWindow::MoveSequence(int row, int by) {
    const int to = row + by;
    if (row < 0 || to < 0 || to >= Sequences->rowCount()) {
        return;
    }
    SequenceSettings settings = Current();
    std::swap(settings.sequences[static_cast<std::size_t>(row)],
              settings.sequences[static_cast<std::size_t>(to)]);
    {
        const QScopedValueRollback loading(m_loading, true);
        Sequences->setRowCount(0);
        for (const StoredSequence& sequence : settings.sequences) {
            AddSequence(sequence);
        }
    }
    Sequences->setCurrentCell(to, NameColumn);
    rebuildWatch();
    store();
}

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
                                    toUtf8(textAt(*Answers, r, SequenceColumn)),
                                    on && on->checkState() == Qt::Checked});
    }
    settings.answersOn = AnswersOn->isChecked();
    settings.answerLimit = AnswerLimit->value();
    return settings;
}

void SequencesWindow::load() {
    const QScopedValueRollback loading(m_loading, true);
    LoadedSequenceSettings loaded = LoadSequenceSettings(m_settingsFile);
    for (const StoredSequence& sequence : loaded.settings.sequences) {
        AddSequence(sequence);
    }
    for (const StoredAnswer& answer : loaded.settings.answers) {
        AddAnswer(answer);
    }
    AnswerLimit->setValue(loaded.settings.answerLimit);
    m_watch.SetLimit(static_cast<std::size_t>(loaded.settings.answerLimit));
    AnswersOn->setChecked(loaded.settings.answersOn);
    m_watch.SetEnabled(loaded.settings.answersOn);
    rebuildWatch();
    QStringList skipped;
    for (const std::string& message : loaded.skipped) {
        skipped << fromUtf8(message);
    }
    say(skipped.join(QLatin1Char('\n')));
}

void SequencesWindow::store() {
    if (m_loading) {
        return;
    }
    try {
        StoreSequenceSettings(m_settingsFile, Current());
    } catch (const std::exception& error) {
        say(QStringLiteral("Sequences not stored: ") + QString::fromUtf8(error.what()));
    }
}

void SequencesWindow::tableEdited(int row, int column) {
    if (column == NameColumn) {
        rebuildWatch();
    } else if (column == StepsColumn) {
        checkSequence(row, true);
    }
    store();
}

bool SequencesWindow::checkSequence(int row, bool showInWindow) {
    QTableWidgetItem* steps = Sequences->item(row, StepsColumn);
    if (!steps) {
        return false;
    }
    const std::string text = toUtf8(steps->text());
    try {
        // Whether a preset may use a matched number depends on how the sequence is started;
        // that is checked when it starts.
        CheckStepList(text, true);
        const QSignalBlocker blocker(Sequences);
        steps->setBackground(QBrush());
        steps->setToolTip(QString());
        return true;
    } catch (const ENotation& error) {
        const QString message = QStringLiteral("%1: %2").arg(textAt(*Sequences, row, NameColumn),
                                                             QString::fromUtf8(error.what()));
        const QSignalBlocker blocker(Sequences);
        steps->setBackground(QColor(255, 200, 200));
        steps->setToolTip(message);
        if (showInWindow) {
            say(message);
        }
        return false;
    }
}

std::optional<int> SequencesWindow::rowOfName(const QString& name) const {
    for (int r = 0; r < Sequences->rowCount(); ++r) {
        if (textAt(*Sequences, r, NameColumn) == name) {
            return r;
        }
    }
    return std::nullopt;
}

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

void SequencesWindow::rebuildWatch() {
    std::vector<TextPattern> patterns;
    std::vector<bool> on;
    m_answerSequenceRows.clear();
    QStringList problems;
    for (int r = 0; r < Answers->rowCount(); ++r) {
        const QString name = textAt(*Answers, r, SequenceColumn);
        const std::optional<int> row = rowOfName(name);
        try {
            TextPattern pattern = TextPattern::Literal(toUtf8(textAt(*Answers, r, PatternColumn)));
            if (!row) {
                problems
                    << QStringLiteral("Answer %1: no sequence named \"%2\"").arg(r + 1).arg(name);
                continue;
            }
            patterns.push_back(std::move(pattern));
            const QTableWidgetItem* item = Answers->item(r, OnColumn);
            on.push_back(item && item->checkState() == Qt::Checked);
            m_answerSequenceRows.push_back(*row);
        } catch (const ENotation& error) {
            problems << QStringLiteral("Answer %1's pattern: %2")
                            .arg(r + 1)
                            .arg(QString::fromUtf8(error.what()));
        }
    }
    const bool enabled = m_watch.Enabled();
    m_watch.SetRules(std::move(patterns), std::move(on));
    m_watch.SetEnabled(enabled);
    if (!problems.isEmpty()) {
        say(problems.join(QLatin1Char('\n')));
    }
}

bool SequencesWindow::SendSequence(int row) {
    if (row < 0 || row >= Sequences->rowCount()) {
        return false;
    }
    start(row, std::nullopt, false);
    return true;
}

void SequencesWindow::start(int row, std::optional<std::uint8_t> matched, bool answer) {
    const QString name = textAt(*Sequences, row, NameColumn);
    const std::string text = toUtf8(textAt(*Sequences, row, StepsColumn));
    std::unique_ptr<SequenceRun> run;
    try {
        CheckStepList(text, answer);
        run = answer ? std::make_unique<SequenceRun>(ParseStepList(text), matched)
                     : std::make_unique<SequenceRun>(ParseStepList(text));
    } catch (const std::exception& error) {
        checkSequence(row, false);
        say(QStringLiteral("%1 not sent: %2").arg(name, QString::fromUtf8(error.what())));
        return;
    }
    run->Start(Clock::now());
    m_runs.push_back({name, row, std::move(run)});
    if (!advance(m_runs.back())) {
        m_runs.pop_back();
    }
    armTimer();
}

void SequencesWindow::Received(std::string_view decoded) {
    if (!m_runs.empty()) {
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
        start(m_answerSequenceRows.at(firing.rule), firing.number, true);
    }
    if (m_watch.Tripped()) {
        {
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
            it = m_runs.erase(it);
        }
    }
    armTimer();
}

bool SequencesWindow::advance(Run& run) {
    SequenceRun& steps = *run.run;
    try {
        const SequenceRun::State state =
            steps.Advance(Clock::now(), [this](const SequenceStep&, const std::string& bytes,
                                               const SequenceRun::SendEnded& ended) {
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
            say(QStringLiteral("%1 ended: %2").arg(run.name, QString::fromUtf8(steps.Failure())));
            return false;
        }
        if (state == SequenceRun::State::TimedOut) {
            const SequenceStep& step = steps.Step(steps.StepIndex());
            showStep(run, QString());
            say(QStringLiteral("%1 ended: step %2 (%3) timed out after %4 ms")
                    .arg(run.name)
                    .arg(steps.StepIndex() + 1)
                    .arg(QString::fromUtf8(step.written))
                    .arg(step.time.count()));
            return false;
        }
    } catch (const std::exception& error) {
        showStep(run, QString());
        say(QStringLiteral("%1 ended: %2").arg(run.name, QString::fromUtf8(error.what())));
        return false;
    }
    showStep(run, QStringLiteral("%1 of %2: %3")
                      .arg(steps.StepIndex() + 1)
                      .arg(steps.StepCount())
                      .arg(QString::fromUtf8(steps.Step(steps.StepIndex()).written)));
    return true;
}

void SequencesWindow::showStep(const Run& run, const QString& text) {
    const std::optional<int> row = rowOfName(run.name);
    if (!row) {
        return;
    }
    if (QTableWidgetItem* item = Sequences->item(*row, StepColumn); item && item->text() != text) {
        const QSignalBlocker blocker(Sequences);
        item->setText(text);
    }
}

void SequencesWindow::armTimer() {
    std::optional<Clock::time_point> next;
    for (const Run& run : m_runs) {
        if (const auto deadline = run.run->Deadline()) {
            next = next ? std::min(*next, *deadline) : *deadline;
        }
    }
    if (!next) {
        m_timer->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    m_timer->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 24 * 3600 * 1000)));
}

void SequencesWindow::StopRuns() {
    for (const Run& run : m_runs) {
        showStep(run, QString());
    }
    if (!m_runs.empty()) {
        say(QStringLiteral("Stopped"));
    }
    m_runs.clear();
    m_timer->stop();
}

void SequencesWindow::say(const QString& message) {
    Message->setText(message);
}

}  // namespace vexto
