// The tool window "Sequences…": prepared sequences on buttons and F1..F12, and answers the
// window sends by itself when the device sends a pattern. An extra beside the main window.
#pragma once

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sequence/answer_watch.h"
#include "sequence/sequence_run.h"
#include "serial/send_queue.h"
#include "settings/sequence_settings.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace vexto {

class SequencesWindow : public QWidget {
    Q_OBJECT

public:
    /// Hands bytes to the window's send queue (as Send does, with its progress and Stop).
    using Sender = std::function<void(std::string bytes, SendDone done)>;

    /// `keyOwner` is the main window, where F1..F12 send; the settings are read at once.
    SequencesWindow(QWidget* keyOwner, std::filesystem::path settingsFile, Sender send);
    ~SequencesWindow() override;

    /// Shows the window where it was last, or beside the main window (see PlaceBeside), or
    /// raises it.
    void ShowBeside();
    /// Decoded text as the receive pane gets it: waits and answers look at it.
    void Received(std::string_view decoded);
    /// Whether Received looks at the text: a run is going or the answers are on.
    bool WantsReceived() const;
    /// Ends every running sequence (Stop of the send queue).
    void StopRuns();

    /// Starts the sequence at `row` as its Send button does; false (with a message in the
    /// window) when its steps do not parse.
    bool SendSequence(int row);
    /// The sequence whose key is F`key`; -1 for none.
    int RowOfKey(int key) const;

    // The window's parts, for tests.
    QTableWidget* Sequences = nullptr;  // Name, Steps, Key, Send, Step
    QTableWidget* Answers = nullptr;    // On, Pattern, Sequence
    QCheckBox* AnswersOn = nullptr;
    QSpinBox* AnswerLimit = nullptr;
    QLabel* Message = nullptr;
    /// Ends a line about a run that ended ("Sequence 2 ended: ...") when it runs out.
    QTimer* EndedLineTimer = nullptr;
    /// How long such a line stays at most; it goes sooner when that sequence starts again.
    static constexpr int kEndedLineMs = 30'000;
    /// The hint an empty Steps cell shows.
    static constexpr const char* kStepsHint = "send pc_rec:3; expect <AVR_REC:3>";

    enum SequenceColumn { NameColumn, StepsColumn, KeyColumn, SendColumn, StepColumn };
    enum AnswerColumn { OnColumn, PatternColumn, SequenceColumn };

    void AddSequence(const StoredSequence& sequence);
    void AddAnswer(const StoredAnswer& answer);
    void MoveSequence(int row, int by);
    /// What the tables hold now.
    SequenceSettings Current() const;
    /// Runs going on, for tests.
    std::size_t RunningCount() const { return m_runs.size(); }
    /// The limit the guard against an answering loop uses, for tests.
    std::size_t GuardLimit() const { return m_watch.Limit(); }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    struct Run {
        QString name;
        int row = -1;  // where its step is shown; -1 for none
        std::unique_ptr<SequenceRun> run;
    };

    void buildParts();
    QPushButton* addButton(QBoxLayout* into, const char* name, const char* text);
    void buildSequenceTable(QVBoxLayout* layout);
    void buildAnswerTable(QVBoxLayout* layout);
    void buildTimers();
    void connectTables();
    void bindFunctionKeys();
    void load();
    void store();
    void tableEdited(int row, int column);
    // Takes a new name, or puts the old one back with a message; false when refused.
    bool renamed(int row);
    void answersEdited();
    bool checkSequence(int row, bool showInWindow);
    void markNames();
    void setAnswerSequence(int row, const QString& name);
    void refreshAnswerChoices();
    QString answerSequence(int row) const;
    void place();
    void storeGeometry();
    std::optional<int> rowOfName(const QString& name) const;
    void start(int row, std::optional<std::uint8_t> matched, bool answer);
    void advanceAll();
    // Advances one run; false when it has ended.
    bool advance(Run& run);
    void showStep(const Run& run, const QString& text);
    void armTimer();
    void rebuildWatch();
    void say(const QString& message);
    // A line about how a run of `name` ended: it goes when that sequence starts again.
    void sayEnded(const QString& name, const QString& message);
    void setSendButton(int row);

    QWidget* m_keyOwner;
    std::filesystem::path m_settingsFile;
    Sender m_send;
    AnswerWatch m_watch;
    std::vector<int> m_answerSequenceRows;  // for each rule, its sequence's row
    std::list<Run> m_runs;
    QTimer* m_timer = nullptr;
    bool m_loading = false;
    bool m_placed = false;
    std::optional<QString> m_endedLineOf;  // the sequence the message's ended line is about
    QString m_storedGeometry;
};

}  // namespace vexto
