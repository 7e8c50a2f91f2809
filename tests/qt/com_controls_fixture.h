// The port selectors and the setup dialog as their tests drive them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "serial/com_port.h"
#include "support/device_end.h"

namespace vexto {

// Runs the connection's hand-overs from the Qt event loop, as the program does.
class QueuedPoster final : public IMainThreadPoster {
public:
    void Post(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
};

// What a person's pick in the drop-down does: the popup sets the item and reports it.
inline void choose(TComComboBox& combo, int index) {
    combo.setCurrentIndex(index);
    emit combo.activated(index);
}

inline int indexOf(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Runs the event loop until `done` holds or a generous deadline passes.
inline bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

inline void pressKey(QWidget* target, int key) {
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Answers the next setup dialog with `answer`; a dialog that is still open
// after a generous deadline is rejected so that a broken answer cannot hang.
class DialogAnswer {
public:
    explicit DialogAnswer(std::function<void(TComSetupFrm&)> answer) {
        TComSetupFrm::ShownHook() = [answer = std::move(answer), this](TComSetupFrm& form) {
            ++shown;
            QTimer::singleShot(10000, &form, [&form] {
                ADD_FAILURE() << "the setup dialog was still open";
                form.done(QDialog::Rejected);
            });
            answer(form);
        };
    }
    ~DialogAnswer() { TComSetupFrm::ShownHook() = nullptr; }
    DialogAnswer(const DialogAnswer&) = delete;
    DialogAnswer& operator=(const DialogAnswer&) = delete;

    int shown = 0;
};

class ComControls : public ::testing::Test {
protected:
    // The connection starts on the list's second port, whatever the system starts it on.
    void SetUp() override { port.SetPort("ttyS1"); }

    PortLister lister() {
        return [this] { return listed; };
    }

    /// The device end of a line, or nothing (with the test's failure) where there is none.
    static std::unique_ptr<test::DeviceEnd> openLine() {
        std::string whyNot;
        auto device = test::OpenDeviceEnd(0, &whyNot);
        EXPECT_NE(device, nullptr) << whyNot;
        return device;
    }

    QueuedPoster poster;
    TComPort port{poster};
    std::vector<std::string> listed = {"ttyACM0", "ttyS1", "ttyS3", "ttyUSB0"};
};

}  // namespace vexto
