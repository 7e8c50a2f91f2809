// Capture to file worked through the window, with the platform's device end as the device.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "qt/capture_control.h"
#include "qt/capture_fixture.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"
#include "signal/signal_codes.h"

namespace vexto::test {
namespace {

// Bytes that decode to themselves and bytes that become tags, with the ones a text file
// handles worst among them.
const std::string kSent("\x00\x0D\x0A\x80\x48\x70\xFF\x0D\x0A", 9);
// The length is given because the first byte is NUL, at which a plain C string would end. Of the
// nine bytes sent, 0x48 becomes the eleven characters <AVR_REC:8> and 0xFF the seven of <END15>;
// the other seven stay as they are, which makes 11 + 7 + 7 = 25.
const std::string kShown("\x00\x0D\x0A\x80<AVR_REC:8>p<END15>\x0D\x0A", 25);

// Both modes run in one window, so the second round also shows that switching to raw takes effect
// between two captures. The pane shows the decoded text in either mode; only the file differs.
TEST_F(CaptureTest, TheFileGetsThePanesBytesOrTheLinesAfterWhatItHeld) {
    showAndActivate();
    openOnDevice();
    const struct {
        // A raw capture must hold the nine bytes of kSent, a decoded one the 25 of kShown.
        bool raw;
        std::string expected;
    } cases[] = {{false, kShown}, {true, kSent}};
    for (const auto& c : cases) {
        const auto file = dir() / (c.raw ? "raw.bin" : "decoded.txt");
        // Text already in the file shows that a capture appends; a start that truncated would lose
        // this line.
        WriteFileBytes(file, "earlier\r\n");
        // The pane still holds the previous round's text, and the wait below compares its whole
        // content with kShown.
        click("ClearButton");
        // trigger() toggles, so it is called only when the state differs from the one this case
        // wants.
        if (rawAction()->isChecked() != c.raw)
            rawAction()->trigger();
        startCapture(file);
        ASSERT_TRUE(device->write(kSent));
        // Waiting for the pane proves that the bytes have arrived before the capture is switched
        // off; unchecking earlier could end it ahead of them.
        ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->Text() == kShown; }));
        captureAction()->trigger();  // unchecking closes the file
        EXPECT_FALSE(captureAction()->isChecked());
        EXPECT_EQ(ReadFileBytes(file), "earlier\r\n" + c.expected) << "raw " << c.raw;
        // Written through while still open: no close needed to see the bytes.
        startCapture(file);
        // 0x50 is the letter P both raw and decoded. The file ended in a line feed until now, so a
        // final P can only come from this write.
        ASSERT_TRUE(device->write("\x50"));
        EXPECT_TRUE(ProcessEventsUntil([&] { return ReadFileBytes(file).ends_with("P"); }));
        captureAction()->trigger();
    }
    // askedBy keeps the name of the last dialog that asked, here the one for the fourth start.
    EXPECT_EQ(askedBy, "CaptureDialog");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// Each step reads the settings file again while the window is still open, so the values must be
// stored at the moment of the change and not when the window closes.
TEST_F(CaptureTest, TheChoiceIsStoredAmongTheOtherLinesOfTheSettingsFile) {
    WriteFileBytes(settingsFile(), "; mine\r\n[ComPort]\r\nPort=ttyS1\r\n[Other]\r\nKey=value\r\n");
    showAndActivate();
    const auto file = dir() / "log.txt";
    startCapture(file);
    EXPECT_EQ(setting("File"), file.string());
    EXPECT_EQ(setting("Active"), "1");
    EXPECT_EQ(setting("Raw"), "0");
    rawAction()->trigger();
    EXPECT_EQ(setting("Raw"), "1");
    captureAction()->trigger();
    EXPECT_EQ(setting("Active"), "0");
    // Stopping changes Active alone; the path stays stored.
    EXPECT_EQ(setting("File"), file.string());
    const std::string stored = ReadFileBytes(settingsFile());
    // Comparing the start of the file byte for byte shows that the comment, the section order and
    // the line ends survive, with the Capture section added behind them.
    EXPECT_TRUE(stored.starts_with("; mine\r\n[ComPort]\r\nPort=ttyS1\r\n[Other]\r\nKey=value\r\n"))
        << stored;
    EXPECT_EQ(ReadSettingValue(settingsFile(), "Other", "Key"), "value");
}

TEST_F(CaptureTest, ARunThatStartsActiveCapturesFromTheFirstByte) {
    const auto file = dir() / "log.txt";
    WriteFileBytes(file, "old");
    // The values must be on disk before showAndActivate. The test gives no answer for a file
    // dialog, so the capture has to start from the stored path by itself.
    StoreSettingValues(settingsFile(), "Capture",
                       {{"File", file.string()}, {"Active", "1"}, {"Raw", "1"}});
    showAndActivate();
    EXPECT_TRUE(captureAction()->isChecked());
    EXPECT_TRUE(rawAction()->isChecked());
    openOnDevice();
    ASSERT_TRUE(device->write(kSent));
    ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->Text() == kShown; }));
    destroyForm();  // closing the window writes the rest
    // Raw=1 was stored, so the file gains the nine sent bytes while the pane shows the 25 decoded
    // ones.
    EXPECT_EQ(ReadFileBytes(file), "old" + kSent);
}

TEST_F(CaptureTest, ACancelledDialogOrAnUnopenableFileLeavesCaptureOff) {
    showAndActivate();
    // An empty path makes the fixture's runner return nullopt, which stands for a cancelled
    // dialog.
    answerFileDialog({});
    captureAction()->trigger();
    EXPECT_FALSE(captureAction()->isChecked());
    // nullopt rather than "0": a cancelled start writes no Active value at all.
    EXPECT_EQ(setting("Active"), std::nullopt);

    answerFileDialog(dir().path());  // a folder
    captureAction()->trigger();
    EXPECT_FALSE(captureAction()->isChecked());
    // The list holds exactly one message, so the cancelled dialog before it reported nothing.
    EXPECT_EQ(errors, QStringList{QString("Capture to file %1 cannot start: not a regular file.")
                                      .arg(ShownPath(dir().path()))});
}

TEST_F(CaptureTest, TheReceivePanesMenuOffersBothChoices) {
    showAndActivate();
    QStringList texts;
    QList<bool> checkable;
    // The timer is set before the event is sent because the menu runs its own event loop inside
    // sendEvent. The timer fires in that loop, reads the entries and closes the menu, which lets
    // sendEvent return.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    texts << action->text();
                    checkable << action->isCheckable();
                }
            }
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            recMemo()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(recMemo()->viewport(), &event);
    // If no menu was open when the timer fired, the lists are empty and the test stops here,
    // before mid() is given a negative start.
    ASSERT_GE(texts.size(), 2);
    // Only the last two entries are compared, so the entries in front of them may change freely.
    EXPECT_EQ(texts.mid(texts.size() - 2), (QStringList{"Capture to file\u2026", "raw bytes"}));
    EXPECT_EQ(checkable.mid(checkable.size() - 2), (QList<bool>{true, true}));
}

// A capture file on a disk that stops answering: every write waits until the test lets it go.
class StuckDisk {
public:
    // The opener is a static setting of CaptureControl, so an instance must exist before the
    // capture starts. With 1024-byte blocks and room for 4096 waiting bytes, about five kilobytes
    // can be taken while the first write hangs.
    StuckDisk() {
        CaptureOptions options;
        options.maxWaiting = 4096;
        options.blockSize = 1024;
        options.writeThrough = std::chrono::milliseconds(1);
        options.stallLimit = std::chrono::milliseconds(300);
        // The opener copies the shared pointer and hands it to each sink, so the gate stays alive
        // as long as any of them does.
        CaptureControl::SetSinkOpener(
            [gate = m_gate](const std::filesystem::path&) { return std::make_unique<Sink>(gate); },
            options);
    }
    ~StuckDisk() {
        // The opener is reset first, so no further stuck sink can be made while the destructor
        // waits for the count to reach zero.
        CaptureControl::SetSinkOpener(nullptr);
        std::unique_lock lock(m_gate->mutex);
        m_gate->open = true;
        m_gate->changed.notify_all();
        // The writer's thread lets go of the file once its write comes back.
        m_gate->changed.wait(lock, [&] { return m_gate->sinks == 0; });
    }
    StuckDisk(const StuckDisk&) = delete;
    StuckDisk& operator=(const StuckDisk&) = delete;

private:
    // The mutex guards both open and sinks. One condition variable serves two waits, writers for
    // open and the destructor for sinks, which is why each change is announced with notify_all.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int sinks = 0;
    };
    class Sink : public CaptureSink {
    public:
        explicit Sink(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {
            const std::lock_guard lock(m_gate->mutex);
            ++m_gate->sinks;
        }
        // The count falls under the lock so that the waiting destructor cannot miss it. The sink's
        // own m_gate is released after this body, so the mutex outlives the guard that unlocks it.
        ~Sink() override {
            const std::lock_guard lock(m_gate->mutex);
            --m_gate->sinks;
            m_gate->changed.notify_all();
        }
        Sink(const Sink&) = delete;
        Sink& operator=(const Sink&) = delete;
        // Blocks the calling thread until the gate opens. The gate is not closed again, so later
        // writes pass straight through.
        int Write(std::string_view) override {
            std::unique_lock lock(m_gate->mutex);
            m_gate->changed.wait(lock, [&] { return m_gate->open; });
            return 0;
        }
        int SyncData() override { return 0; }
        bool Removed() const override { return false; }

    private:
        std::shared_ptr<Gate> m_gate;
    };

    // This initializer runs before the constructor's body, which already copies the pointer into
    // the opener.
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

TEST_F(CaptureTest, AStalledFileGivesOneBoxAndTheWindowGoesOn) {
    const StuckDisk disk;
    showAndActivate();
    openOnDevice();
    const auto file = dir() / "log.txt";
    startCapture(file);
    // The writer takes the first kilobyte and hangs in its write; the buffer fills behind it
    // and the next hand-over finds no room for the whole stall limit.
    const std::string first(12 * 1024, 'S');
    // Sending one kilobyte at a time and waiting for the pane shows that reception continues while
    // the write hangs. The loop ends early once the error has arrived.
    for (std::size_t at = 0; at < first.size() && errors.isEmpty(); at += 1024) {
        ASSERT_TRUE(device->write(first.substr(at, 1024)));
        ASSERT_TRUE(ProcessEventsUntil([&] { return recMemo()->Size() == at + 1024; }));
    }
    // The stall limit may run out only after the last kilobyte was sent, so the message is waited
    // for once more.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors.join('|').toStdString(),
              QString("Capture to file %1 stopped: the file took no data for 300 ms.")
                  .arg(ShownPath(file))
                  .toStdString());
    EXPECT_FALSE(captureAction()->isChecked());
    EXPECT_EQ(setting("Active"), "0");
    // Reception goes on, with the write still stuck.
    const std::size_t shown = recMemo()->Size();
    ASSERT_TRUE(device->write("SSSSS"));
    EXPECT_TRUE(ProcessEventsUntil([&] { return recMemo()->Size() == shown + 5; }));
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(CaptureTest, AFullPaneKeepsReceivingWhileTheFileGetsEveryByte) {
    showAndActivate();
    recMemo()->SetCapacity(128 * 1024);
    openOnDevice();
    const auto file = dir() / "log.txt";
    startCapture(file);
    // Every byte value, over and over, until the text would fill the pane about five times.
    std::string sent;
    // 640 KiB is five times the pane's 128 KiB. The decoded size is measured because tags make the
    // text longer than the bytes sent.
    while (DecodeSignalText(sent).size() < 640 * 1024) {
        for (int b = 0; b < 256; ++b)
            sent += static_cast<char>(b);
    }
    const std::string expected = DecodeSignalText(sent);
    bool written = false;
    // The write runs on its own thread because the main thread has to keep the event loop going to
    // receive.
    std::thread writer([&] { written = device->write(sent, std::chrono::seconds(60)); });
    bool everPaused = false;
    const bool allCaptured = ProcessEventsUntil(
        [&] {
            everPaused = everPaused || form().ComPort().ReceivePaused();
            std::error_code ec;
            return std::filesystem::file_size(file, ec) >= expected.size();
        },
        30000);
    // The join comes before the ASSERTs: returning with a joinable thread would end the program.
    // It also makes the plain bool written readable here.
    writer.join();
    ASSERT_TRUE(allCaptured);
    EXPECT_TRUE(written);
    EXPECT_FALSE(everPaused);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    // A plain comparison, because EXPECT_EQ would print both texts, each over 640 KiB, on failure.
    EXPECT_TRUE(ReadFileBytes(file) == expected) << "the file is not the received text";
    // The pane holds the newest text, all of it since its last drop, one byte for each
    // received byte.
    const std::string shown = recMemo()->Text();
    EXPECT_GT(shown.size(), 0u);
    EXPECT_LE(recMemo()->HeldBytes(), recMemo()->Capacity());
    // A suffix match shows that the pane dropped text only from its front and left no gap.
    EXPECT_TRUE(expected.ends_with(shown));
}

TEST_F(CaptureTest, CapturingResumesAPausedPaneWithWhatWasHeldBack) {
    showAndActivate();
    recMemo()->SetCapacity(128 * 1024);
    openOnDevice();
    // 200 KiB exceeds the pane's 128 KiB, so reception must pause while no capture runs. The Q at
    // each thousandth byte makes lost or repeated bytes show up in the comparisons.
    std::string sent(200 * 1024, 'P');
    for (std::size_t i = 0; i < sent.size(); i += 1000)
        sent[i] = 'Q';
    // Atomic, because the event loop's condition reads it while the writer may still set it.
    std::atomic<bool> written = false;
    std::thread writer([&] { written = device->write(sent, std::chrono::seconds(60)); });
    const bool paused = ProcessEventsUntil([&] { return form().ComPort().ReceivePaused(); });
    // An if instead of an ASSERT, since the writer has to be joined before the test may return.
    if (paused) {
        startCapture(dir() / "log.txt");
    }
    const bool resumed =
        ProcessEventsUntil([&] { return written && !form().ComPort().ReceivePaused(); });
    writer.join();
    ASSERT_TRUE(paused);
    ASSERT_TRUE(resumed);
    // What comes next is captured and shown, the pane making room for it as it fills.
    std::string next;
    // Eight letters of 10 KiB make 80 KiB, less than the pane's capacity, so the pane can hold all
    // of next at the end.
    for (char c = 'R'; c <= 'Y'; ++c)
        next += std::string(10 * 1024, c);
    std::thread more([&] { written = device->write(next, std::chrono::seconds(60)); });
    const std::string all = sent + next;
    EXPECT_TRUE(ProcessEventsUntil([&] {
        const std::string captured = ReadFileBytes(dir() / "log.txt");
        // The file need not hold what was shown before the capture began, so it is checked as a
        // suffix of everything sent that ends with all of next.
        return captured.ends_with(next) && all.ends_with(captured);
    }));
    more.join();
    EXPECT_TRUE(written);
    const std::string shown = recMemo()->Text();
    EXPECT_TRUE(shown.ends_with(next) && all.ends_with(shown));
    EXPECT_FALSE(form().ComPort().ReceivePaused());
    EXPECT_EQ(errors.size(), 1);  // the full pane's, before the capture began
}

TEST(DropOldestToFitTest, DropsWholeBlocksFromTheFrontOnlyWhenTheTextWouldNotFit) {
    constexpr std::size_t kBlock = 64 * 1024;
    // For 10 blocks held, 4 blocks and a byte incoming and room for 12, the excess is 2 blocks and
    // a byte. That rounds up to 3 dropped blocks, more than the eighth would ask for, and 7 are
    // kept.
    const struct {
        std::size_t size;
        std::size_t incoming;
        std::size_t capacity;
        std::size_t kept;
        std::size_t fits;
    } cases[] = {
        {100, 28, 128, 100, 28},                        // fits exactly
        {4 * kBlock, 1, 4 * kBlock, 3 * kBlock, 1},     // one block at least
        {20 * kBlock, 1, 20 * kBlock, 17 * kBlock, 1},  // an eighth, rounded up
        {10 * kBlock, 4 * kBlock + 1, 12 * kBlock, 7 * kBlock, 4 * kBlock + 1},  // what it needs
        {kBlock / 2, kBlock, kBlock, 0, kBlock},              // less than a block held
        {3 * kBlock, 5 * kBlock, 2 * kBlock, 0, 2 * kBlock},  // more than the pane: its end
    };
    for (const auto& c : cases) {
        TextPane pane;
        // Five bytes short, because "typed" is inserted below and brings the text to c.size.
        std::string text(c.size - 5, 'a');
        for (std::size_t i = 0; i < text.size(); i += 997)
            text[i] = static_cast<char>('A' + i % 26);
        pane.SetText(text);
        pane.insertBytes("typed");  // at the front: its undo step cannot outlive a drop
        // The selection covers the last five bytes. Its end must move with the text, for example
        // from 4 blocks to 3 when one is dropped, and to 0 when nothing is kept.
        pane.setSelection(c.size - 5, c.size);
        EXPECT_EQ(DropOldestToFit(pane, c.incoming, c.capacity), c.fits) << c.size;
        EXPECT_EQ(pane.Text(), ("typed" + text).substr(c.size - c.kept)) << c.size;
        EXPECT_EQ(pane.selectionEnd(), c.kept);
        // Undo remains available only when nothing was dropped, as in the first case.
        EXPECT_EQ(pane.canUndo(), c.kept == c.size);
    }
}

}  // namespace
}  // namespace vexto::test
