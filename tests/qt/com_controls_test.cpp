// The port selectors, the setup dialog and the lamp, on the platform's device end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qt/com_controls_fixture.h"
#include "qt/com_led.h"
#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "serial/com_port.h"
#include "support/platform_expectations.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

using test::TempDir;

// The line settings as the system holds them for the connection's side.
test::LineSettings lineOf(const test::DeviceEnd& device) {
    const auto line = device.portLine();
    EXPECT_TRUE(line.has_value()) << "the line's settings cannot be read";
    // A failed read is already recorded above; the default settings let the caller go on without
    // touching an empty optional.
    return line.value_or(test::LineSettings{});
}

// Both kinds of selector are built afresh for each property and must offer the same texts in the
// same order, in their item list as well as in the widgets on screen.
TEST_F(ComControls, ItemsFollowTheProperty) {
    struct Case {
        TComProperty property;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {cpNone, {}},
        {cpPort, {"ttyACM0", "ttyS1", "ttyS3", "ttyUSB0"}},
        {cpBaudRate,
         {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
          "56000", "57600", "115200", "128000", "256000"}},
        {cpDataBits, {"5", "6", "7", "8"}},
        {cpStopBits, {"1", "1.5", "2"}},
        {cpParity, {"None", "Odd", "Even", "Mark", "Space"}},
        {cpFlowControl, {"Hardware", "Software", "None", "Custom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        TComRadioGroup group(nullptr, lister());
        TComComboBox combo(nullptr, lister());
        group.SetComProperty(c.property);
        combo.SetComProperty(c.property);
        EXPECT_EQ(group.Items(), c.items);
        EXPECT_EQ(combo.Items(), c.items);
        // Stops the test on a wrong count, because the loop below uses the expected indexes on the
        // real widgets.
        ASSERT_EQ(combo.count(), static_cast<int>(c.items.size()));
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(combo.itemText(static_cast<int>(i)).toStdString(), c.items[i]);
            EXPECT_EQ(group.Button(static_cast<int>(i))->text().toStdString(), c.items[i]);
        }
        // Unbound, a build selects the first item.
        const int expected = c.items.empty() ? -1 : 0;
        // With cpNone there are no items, so the index is -1; the other six properties start at 0.
        EXPECT_EQ(group.ItemIndex(), expected);
        EXPECT_EQ(combo.currentIndex(), expected);
        EXPECT_FALSE(combo.isEditable());
    }
}

// The three selectors differ in the order of their set-up calls. Binding the port and setting the
// property must each bring in the connection's value, whichever comes last.
TEST_F(ComControls, RefreshShowsTheConnectionsValueIgnoringCase) {
    // The list spells this port ttyS3, so only a comparison that ignores case can find it.
    port.SetPort("TTYS3");
    port.SetBaudRate(br115200);
    port.SetDataBits(dbSeven);
    port.SetStopBits(sbTwoStopBits);
    port.SetParityBits(prMark);
    port.SetFlowControl(fcHardware);
    const struct {
        TComProperty property;
        const char* shown;
    } cases[] = {
        {cpPort, "ttyS3"}, {cpBaudRate, "115200"}, {cpDataBits, "7"},
        {cpStopBits, "2"}, {cpParity, "Mark"},     {cpFlowControl, "Hardware"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // Built unbound then bound (the main window's order), and bound then built.
        TComComboBox late(nullptr, lister());
        late.SetComProperty(c.property);
        late.SetComPort(&port);
        TComComboBox early(nullptr, lister());
        early.SetComPort(&port);
        early.SetComProperty(c.property);
        TComRadioGroup group(nullptr, lister());
        group.SetComProperty(c.property);
        group.SetComPort(&port);
        EXPECT_EQ(late.currentText().toStdString(), c.shown);
        EXPECT_EQ(early.currentText().toStdString(), c.shown);
        // An index of -1 would turn into a huge unsigned value in the next line.
        ASSERT_GE(group.ItemIndex(), 0);
        EXPECT_EQ(group.Items()[static_cast<std::size_t>(group.ItemIndex())], c.shown);
    }
    // None of these selectors applies by itself.
    EXPECT_EQ(port.Settings().Port, "TTYS3");
}

// A port missing from the list must neither be replaced by the first item nor be lost when the
// dialog is confirmed. The radio group and the dialog's list are checked for it in turn.
TEST_F(ComControls, PortNotListedShowsNoSelectionAndOkKeepsIt) {
    port.SetPort("ttyS7");
    TComRadioGroup group(nullptr, lister());
    group.SetAutoApply(true);
    group.SetComProperty(cpPort);
    group.SetComPort(&port);
    EXPECT_EQ(group.ItemIndex(), -1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(group.Button(i)->isChecked()) << i;
    }

    // The first item was taken by the unbound build; with nothing shown, a
    // click on it must still count as a choice.
    group.Button(0)->click();
    EXPECT_EQ(port.Settings().Port, "ttyACM0");
    port.SetPort("ttyS7");
    // SetPort alone does not move the group, which takes up the connection's value on Refresh.
    group.Refresh();
    EXPECT_EQ(group.ItemIndex(), -1);

    // 99 is an index the port list cannot have, so the -1 checked later must have been read inside
    // the dialog.
    int comboIndex = 99;
    // The answer must be installed before Execute, which runs it while the dialog is shown and
    // returns only after the dialog has ended.
    DialogAnswer answer([&](TComSetupFrm& form) {
        comboIndex = form.Combo(0)->currentIndex();
        choose(*form.Combo(1), indexOf(form.Combo(1)->Items(), "19200"));
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister()));
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(comboIndex, -1);
    // A list with no selection applies nothing, so OK changes the baud rate and leaves the
    // unlisted port alone.
    EXPECT_EQ(port.Settings().Port, "ttyS7");
    EXPECT_EQ(port.Settings().BaudRate, br19200);
}

// Clicking a radio button that is already taken has no effect, while a pick in the drop-down
// applies even when it names the current item.
TEST_F(ComControls, RadioCountsOnlyAnotherItemWhileTheListCountsEveryPick) {
    TComRadioGroup group(nullptr, lister());
    group.SetAutoApply(true);
    group.SetComProperty(cpPort);
    group.SetComPort(&port);
    TComComboBox baud(nullptr, lister());
    baud.SetAutoApply(true);
    baud.SetComProperty(cpBaudRate);
    baud.SetComPort(&port);
    // The fixture puts the connection on ttyS1, the second of the four listed ports.
    ASSERT_EQ(group.ItemIndex(), 1);
    ASSERT_EQ(baud.currentText(), "9600");

    // The connection moves on without the selectors being refreshed, so a
    // repeated pick shows whether it was applied.
    port.SetPort("ttyUSB0");
    port.SetBaudRate(br19200);
    // Item 1, ttyS1, is still the taken one, so the click is no choice and the port stays ttyUSB0.
    // The drop-down still shows 9600, and picking it again overwrites the 19200 set just before.
    group.Button(1)->click();
    choose(baud, baud.currentIndex());
    EXPECT_EQ(port.Settings().Port, "ttyUSB0");
    EXPECT_EQ(port.Settings().BaudRate, br9600);

    group.Button(2)->click();
    EXPECT_EQ(port.Settings().Port, "ttyS3");
    // A successful apply moves the taken index to 2, which makes item 1 another item again for the
    // next click.
    EXPECT_EQ(group.TakenIndex(), 2);
    group.Button(1)->click();
    EXPECT_EQ(port.Settings().Port, "ttyS1");
}

// The Custom item carries no rate of its own. Picking it selects brCustom, and EffectiveBaudRate
// then yields the 31250 stored beforehand.
TEST_F(ComControls, CustomBaudSwitchesToTheCustomRate) {
    port.SetCustomBaudRate(31250);
    TComComboBox baud(nullptr, lister());
    baud.SetAutoApply(true);
    baud.SetComProperty(cpBaudRate);
    baud.SetComPort(&port);
    choose(baud, indexOf(baud.Items(), "Custom"));
    EXPECT_EQ(port.Settings().BaudRate, brCustom);
    EXPECT_EQ(EffectiveBaudRate(port.Settings()), 31250);
}

// Without AutoApply a pick stays inside the selector until Apply writes it to the connection, so
// both settings are checked before and after that call.
TEST_F(ComControls, SelectorsWithoutAutoApplyOnlyRememberTheChoice) {
    TComComboBox parity(nullptr, lister());
    parity.SetComProperty(cpParity);
    parity.SetComPort(&port);
    TComRadioGroup group(nullptr, lister());
    group.SetComProperty(cpPort);
    group.SetComPort(&port);
    choose(parity, indexOf(parity.Items(), "Even"));
    group.Button(3)->click();
    EXPECT_EQ(port.Settings().Parity.Bits, prNone);
    EXPECT_EQ(port.Settings().Port, "ttyS1");
    parity.Apply();
    group.Apply();
    EXPECT_EQ(port.Settings().Parity.Bits, prEven);
    EXPECT_EQ(port.Settings().Port, "ttyUSB0");
}

// When the group shows a port and AutoApply is on, it writes the list's own spelling back to the
// connection, even if the item itself has not changed. Without AutoApply the spelling from the
// settings file stays.
TEST_F(ComControls, RadioRefreshGivesThePortTheListsSpelling) {
    struct Case {
        const char* what;
        const char* before;  // the port the group was last refreshed to
        const char* loaded;  // the port as a settings file spells it
        bool autoApply;
        const char* after;
    };
    const Case cases[] = {
        {"another item", "ttyS1", "ttys3", true, "ttyS3"},
        {"the same item", "ttyS3", "TTYs3", true, "ttyS3"},
        {"without AutoApply", "ttyS1", "ttys3", false, "ttys3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port.SetPort(c.before);
        TComRadioGroup group(nullptr, lister());
        group.SetAutoApply(c.autoApply);
        group.SetComProperty(cpPort);
        group.SetComPort(&port);
        // The group has settled on the earlier port by now, so the Refresh that follows acts as
        // one after loading new settings.
        port.SetPort(c.loaded);
        group.Refresh();
        // In all three cases the match is ttyS3, the third item of the list.
        EXPECT_EQ(group.ItemIndex(), 2);
        EXPECT_EQ(port.Settings().Port, c.after);
    }
}

// An exception from the port lister must reach the caller unchanged, both when a selector builds
// its items and when the dialog is prepared.
TEST_F(ComControls, UnreadablePortListRaisesRegistryError) {
    const PortLister failing = []() -> std::vector<std::string> { throw EComPort(23, 2); };
    TComRadioGroup group(nullptr, failing);
    // The exception is caught by hand because its code is compared as well as its type.
    try {
        group.SetComProperty(cpPort);
        ADD_FAILURE() << "no error raised";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 23);
    }
    DialogAnswer answer([](TComSetupFrm& form) { form.OkButton()->click(); });
    EXPECT_THROW(TComSetupFrm::Execute(port, failing), EComPort);
    // The hook did not run, so the error left Execute before the dialog was shown and the OK click
    // was not needed.
    EXPECT_EQ(answer.shown, 0);
}

TEST_F(ComControls, CancelAndCloseBoxApplyNothing) {
    // This is a copy; the reference taken after the dialog shows the live settings, so the two can
    // differ.
    const PortSettings before = port.Settings();
    // The Cancel button and the window's close box are two separate ways out, and both must make
    // Execute return false.
    const std::function<void(TComSetupFrm&)> closers[] = {
        [](TComSetupFrm& form) { form.CancelButton()->click(); },
        [](TComSetupFrm& form) { form.close(); },
    };
    for (const auto& closeIt : closers) {
        DialogAnswer answer([&](TComSetupFrm& form) {
            for (int i = 0; i < 6; ++i) {
                TComComboBox& combo = *form.Combo(i);
                // Moves each list to its next item, wrapping at the end, so that any list applied
                // by mistake would show. For the baud rate that is from index 7, 9600, to index 8,
                // 14400.
                choose(combo, (combo.currentIndex() + 1) % combo.count());
            }
            closeIt(form);
        });
        EXPECT_FALSE(TComSetupFrm::Execute(port, lister()));
        EXPECT_EQ(answer.shown, 1);
        const PortSettings& now = port.Settings();
        EXPECT_EQ(now.Port, before.Port);
        EXPECT_EQ(now.BaudRate, before.BaudRate);
        EXPECT_EQ(now.DataBits, before.DataBits);
        EXPECT_EQ(now.StopBits, before.StopBits);
        EXPECT_EQ(now.Parity, before.Parity);
        EXPECT_EQ(now.FlowControl, before.FlowControl);
    }
}

TEST_F(ComControls, OkAppliesAllSixLists) {
    // Each pick differs from the value the connection starts with where the tests show one, for
    // example 57600 against 9600, so a skipped list is noticed.
    DialogAnswer answer([&](TComSetupFrm& form) {
        // The order follows the dialog's lists: port, baud rate, data bits, stop bits, parity and
        // flow control.
        const char* picks[] = {"ttyUSB0", "57600", "7", "1.5", "Space", "Software"};
        for (int i = 0; i < 6; ++i) {
            choose(*form.Combo(i), indexOf(form.Combo(i)->Items(), picks[i]));
        }
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister()));
    const PortSettings& s = port.Settings();
    EXPECT_EQ(s.Port, "ttyUSB0");
    EXPECT_EQ(s.BaudRate, br57600);
    EXPECT_EQ(s.DataBits, dbSeven);
    EXPECT_EQ(s.StopBits, sbOne5StopBits);
    EXPECT_EQ(s.Parity.Bits, prSpace);
    EXPECT_EQ(GetFlowControl(s.FlowControl), fcSoftware);
}

// The checks run inside the dialog's hook because the form exists only while Execute runs. What
// the key presses produce is collected there and compared once the dialog has closed.
TEST_F(ComControls, SetupDialogLayout) {
    struct Expect {
        const char* name;
        QRect geometry;  // an empty size means "as its text needs"
        const char* text;
    };
    const Expect expected[] = {
        {"GroupBox1", {8, 8, 217, 169}, " Settings "}, {"Label1", {8, 24, 0, 0}, "Port"},
        {"Label2", {8, 48, 0, 0}, "Baud rate"},        {"Label3", {8, 72, 0, 0}, "Data bits"},
        {"Label4", {8, 96, 0, 0}, "Stop bits"},        {"Label5", {8, 120, 0, 0}, "Parity"},
        {"Label6", {8, 144, 0, 0}, "Flow control"},    {"Combo1", {80, 16, 129, 21}, nullptr},
        {"Combo2", {80, 40, 129, 21}, nullptr},        {"Combo3", {80, 64, 129, 21}, nullptr},
        {"Combo4", {80, 88, 129, 21}, nullptr},        {"Combo5", {80, 112, 129, 21}, nullptr},
        {"Combo6", {80, 136, 129, 21}, nullptr},       {"OKBtn", {70, 184, 75, 25}, "OK"},
        {"CancelBtn", {150, 184, 75, 25}, "Cancel"},
    };
    const TComProperty properties[] = {cpPort,     cpBaudRate, cpDataBits,
                                       cpStopBits, cpParity,   cpFlowControl};
    std::vector<std::string> tabChain;
    std::string firstFocus;
    bool wasVisibleAfterEscape = false;
    DialogAnswer answer([&](TComSetupFrm& form) {
        EXPECT_EQ(form.windowTitle(), "Setup");
        EXPECT_EQ(form.size(), QSize(231, 216));
        // Equal minimum and maximum sizes mean the dialog cannot be resized.
        EXPECT_EQ(form.minimumSize(), form.maximumSize());
        EXPECT_EQ(form.font().pointSize(), 8);
        EXPECT_TRUE(form.isModal());
        const QPoint offCentre =
            form.frameGeometry().center() - form.screen()->availableGeometry().center();
        // The distance is the sum of the horizontal and vertical offsets. Up to 40 pixels are
        // allowed, as the window system has a say in the final place.
        EXPECT_LE(offCentre.manhattanLength(), 40) << offCentre.x() << "," << offCentre.y();
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.name);
            auto* widget = form.findChild<QWidget*>(QString::fromLatin1(e.name));
            // Inside the lambda this ASSERT leaves only the lambda. The dialog then stays open
            // until the time limit in DialogAnswer rejects it.
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->pos(), e.geometry.topLeft());
            // A width or height of 0 makes the rectangle empty, so for the labels only the
            // position is compared; their size depends on the font.
            if (!e.geometry.isEmpty()) {
                EXPECT_EQ(widget->size(), e.geometry.size());
            }
            // The widget's type decides which text property is read. The lists match none of the
            // three branches, which is why their expected text is nullptr.
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                EXPECT_EQ(label->text(), e.text);
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                EXPECT_EQ(button->text(), e.text);
            } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
                EXPECT_EQ(box->title(), e.text);
            }
        }
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(form.Combo(i)->ComProperty(), properties[i]);
            EXPECT_EQ(form.Combo(i)->ComPort(), &port);
            // With AutoApply off the lists only remember their picks, so the OK button alone
            // passes them on.
            EXPECT_FALSE(form.Combo(i)->AutoApply());
            // Positions are relative to the parent. Combo1 at 80,16 inside GroupBox1 at 8,8
            // therefore sits at 88,24 in the dialog.
            EXPECT_EQ(form.Combo(i)->parentWidget()->objectName(), "GroupBox1");
        }
        EXPECT_TRUE(form.OkButton()->isDefault());
        EXPECT_FALSE(form.CancelButton()->isDefault());

        // Focus arrives once the window is active, which may be later than the hook, and the key
        // presses below need a target.
        ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
        firstFocus = QApplication::focusWidget()
                         ? QApplication::focusWidget()->objectName().toStdString()
                         : "";
        // Eight presses pass the other five lists, the two buttons and then return to Combo1,
        // which proves that the chain is closed.
        for (int i = 0; i < 8; ++i) {
            pressKey(QApplication::focusWidget(), Qt::Key_Tab);
            tabChain.push_back(QApplication::focusWidget()->objectName().toStdString());
        }
        pressKey(QApplication::focusWidget(), Qt::Key_Escape);
        // The result is only recorded here. Escape must leave the dialog open, otherwise the
        // Return below would have nothing to confirm.
        wasVisibleAfterEscape = form.isVisible();
        // The focus is back on Combo1, so Return has to reach the default button, and Execute
        // returns true only if it does.
        pressKey(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister()));
    EXPECT_EQ(firstFocus, "Combo1");
    const std::vector<std::string> chain = {"Combo2", "Combo3", "Combo4",    "Combo5",
                                            "Combo6", "OKBtn",  "CancelBtn", "Combo1"};
    EXPECT_EQ(tabChain, chain);
    EXPECT_TRUE(wasVisibleAfterEscape);
}

// The connection's own handlers record what the lamp looked like at the moment they ran. This
// shows that the lamp is changed and painted before the program's code after opening or closing
// gets its turn.
TEST_F(ComControls, LampFollowsTheLinkAndShowsItBeforeOpenAndCloseGoOn) {
    const auto device = openLine();
    ASSERT_NE(device, nullptr);
    port.SetPort(device->portName());
    // Held by pointer so that the lamp can be destroyed before the connection at the end of the
    // test.
    auto led = std::make_unique<TComLed>();
    led->SetComPort(&port);
    led->show();
    // Painting needs the window exposed, which the platform reports later.
    ASSERT_TRUE(waitFor([&] { return led->windowHandle() && led->windowHandle()->isExposed(); }));
    EXPECT_EQ(led->size(), QSize(25, 25));
    EXPECT_FALSE(led->Lit());

    int paints = 0;
    // Counts paint events as they pass. Returning false lets each event go on to the lamp, so
    // counting does not keep it from being drawn.
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            *count += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter(&paints);
    led->installEventFilter(&counter);

    // Picture pixels in widget coordinates: the 15 by 15 picture sits at 5,5.
    const QPoint body(14, 16);
    // The picture covers 5 to 19 in both directions, so this is its bottom left pixel. It must
    // match the background, which shows that the corner is not filled in.
    const QPoint pictureCorner(5, 19);
    // grab() has the widget paint itself and so adds to the counter too. The counts to compare
    // with are therefore read directly before Open and Close, after the earlier grabs.
    const auto colourAt = [&](QPoint at) { return led->grab().toImage().pixelColor(at); };
    const QColor unlit = colourAt(body);
    const QColor background = colourAt(QPoint(0, 0));
    EXPECT_EQ(colourAt(pictureCorner), background);

    bool litAtOpen = false;
    int paintsAtOpen = 0;
    // Both values are taken inside the handler, because after Open returns it could no longer be
    // told whether the lamp was painted before or after it.
    port.OnAfterOpen = [&](TComPort&) {
        litAtOpen = led->Lit();
        paintsAtOpen = paints;
    };
    // Starts as true, so the false expected later can only come from the handler.
    bool litAtClose = true;
    int paintsAtClose = 0;
    port.OnAfterClose = [&](TComPort&) {
        litAtClose = led->Lit();
        paintsAtClose = paints;
    };

    const int paintsBeforeOpen = paints;
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_TRUE(litAtOpen);
    EXPECT_GT(paintsAtOpen, paintsBeforeOpen) << "the lamp was not painted before OnAfterOpen";
    const QColor lit = colourAt(body);
    EXPECT_NE(lit, unlit);
    // Brightness is compared through red and blue together, so the test does not depend on exact
    // colour values.
    EXPECT_GT(lit.red() + lit.blue(), unlit.red() + unlit.blue()) << "lit is not brighter";
    EXPECT_GT(lit.blue(), lit.green());
    EXPECT_EQ(colourAt(pictureCorner), background);

    // Disabling changes only the drawing: the lamp still counts as lit but shows its unlit
    // picture, and it returns to the same lit colour when enabled.
    led->setEnabled(false);
    EXPECT_TRUE(led->Lit());
    EXPECT_EQ(colourAt(body), unlit);
    led->setEnabled(true);
    EXPECT_EQ(colourAt(body), lit);

    const int paintsBeforeClose = paints;
    port.Close();
    EXPECT_FALSE(litAtClose);
    EXPECT_GT(paintsAtClose, paintsBeforeClose) << "the lamp was not painted before OnAfterClose";
    EXPECT_EQ(colourAt(body), unlit);

    // A lamp that is gone no longer follows the connection.
    led.reset();
    // Both handlers use the lamp through the pointer that was just emptied, so they must be
    // removed before the connection opens again.
    port.OnAfterOpen = nullptr;
    port.OnAfterClose = nullptr;
    // Opening and closing once more would reach a destroyed lamp if it had not left the
    // connection.
    port.Open();
    port.Close();
}

// The dialog changes an open connection to a port that does not exist. The error must come out of
// Execute once, and the connection must afterwards pass changes on to the line as before.
TEST_F(ComControls, OkWithAPortThatCannotOpenRaisesOnceAndLaterChangesReachTheLine) {
    const auto device = openLine();
    ASSERT_NE(device, nullptr);
    TempDir dir;
    // The name lies in a fresh temporary folder in which nothing is created, so opening it has to
    // fail with the system's "not found" error.
    const std::string missing = (dir.path() / "ttyGone0").string();
    // lister() reads listed each time it is called, so this replacement reaches the selectors
    // built later.
    listed = {device->portName(), missing};
    port.SetPort(device->portName());
    port.Open();
    ASSERT_TRUE(port.Connected());

    DialogAnswer answer([&](TComSetupFrm& form) {
        // Item 1 is the missing port; the baud rate is picked as well to see whether the lists
        // after a failed one are still applied.
        choose(*form.Combo(0), 1);
        choose(*form.Combo(1), indexOf(form.Combo(1)->Items(), "19200"));
        form.OkButton()->click();
    });
    int raised = 0;
    try {
        TComSetupFrm::Execute(port, lister());
    } catch (const EComPort& e) {
        ++raised;
        EXPECT_EQ(e.Code(), 1);
        EXPECT_EQ(e.SystemError(), test::PlatformErrors().notFound);
    }
    // Counting the catches also covers the case of no exception at all, which would leave 0 here.
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(answer.shown, 1);
    // The old line was closed for the change of port and is not reopened after the failure, while
    // the failed name stays as the setting.
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Settings().Port, missing);
    // The failed port stopped the lists after it.
    EXPECT_EQ(port.Settings().BaudRate, br9600);

    // Back on the line, the main window's selectors reach the line again: the
    // update the dialog began has ended.
    TComComboBox baud(nullptr, lister());
    baud.SetAutoApply(true);
    baud.SetComProperty(cpBaudRate);
    baud.SetComPort(&port);
    TComRadioGroup group(nullptr, lister());
    group.SetAutoApply(true);
    group.SetComProperty(cpPort);
    group.SetComPort(&port);
    // The group has taken the missing port, item 1, from the connection, so item 0 counts as
    // another item and is applied.
    group.Button(0)->click();
    EXPECT_EQ(port.Settings().Port, device->portName());
    // Choosing a port on a closed connection does not open it, so the test does that itself.
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(lineOf(*device).rate, 9600u);
    choose(baud, indexOf(baud.Items(), "19200"));
    // The rate is read back from the line while it is open, so the pick must have got there
    // without a reopening.
    EXPECT_EQ(lineOf(*device).rate, 19200u);
    // A pty keeps its own character size and parity, so stop bits stand for the rest.
    port.SetStopBits(sbTwoStopBits);
    EXPECT_TRUE(lineOf(*device).twoStopBits);
    port.Close();
}

// The shown item and the taken item part when an apply fails: the button stays checked, but the
// taken index moves only on success. The clicks afterwards depend on that index.
TEST_F(ComControls, RadioKeepsThePreviousItemWhenItsApplyFails) {
    const auto device = openLine();
    ASSERT_NE(device, nullptr);
    TempDir dir;
    const std::string missing = (dir.path() / "ttyGone0").string();
    listed = {device->portName(), missing};
    port.SetPort(device->portName());
    std::vector<std::string> reported;
    TComRadioGroup group(nullptr, lister());
    // The click comes through Qt's signals, so the group hands the failure to this reporter and
    // the test goes on behind the click.
    group.SetErrorReporter([&](const std::exception& e) { reported.emplace_back(e.what()); });
    group.SetAutoApply(true);
    group.SetComProperty(cpPort);
    group.SetComPort(&port);
    ASSERT_EQ(group.TakenIndex(), 0);
    port.Open();
    ASSERT_TRUE(port.Connected());

    group.Button(1)->click();
    EXPECT_EQ(reported, std::vector<std::string>{"Unable to open com port (win error code: 2)"});
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(group.ItemIndex(), 1) << "the choice is still shown";
    // Taken stays at 0, although item 1 is the one shown.
    EXPECT_EQ(group.TakenIndex(), 0);

    // The line's item is still the one taken, so clicking it counts as nothing,
    // while the failed item counts as another item again.
    group.Button(0)->click();
    // Item 0 is still the taken one, so the click changes nothing and the connection keeps the
    // missing name.
    EXPECT_EQ(port.Settings().Port, missing);
    EXPECT_EQ(group.TakenIndex(), 0);
    group.Button(1)->click();
    // The failed attempt left the connection closed, so this time the name is stored without an
    // attempt to open it, and the item becomes the taken one.
    EXPECT_EQ(group.TakenIndex(), 1);
    group.Button(0)->click();
    EXPECT_EQ(port.Settings().Port, device->portName());
    // Still the single message of the first failure: the three later clicks reported nothing.
    EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace vexto

namespace vexto {
namespace {

// Three dialogs run one after the other on the same connection. Each starts from what the one
// before left, and the last one checks that the typed addresses are remembered between them.
TEST_F(ComControls, SetupDialogTakesNetworkPortsKeepsThemAndSaysWhatRawTcpCannotDo) {
    port.SetPort("ttyS1");
    const QString raw = QStringLiteral("tcp://127.0.0.1:2001");
    const QString rfc2217 = QStringLiteral("rfc2217://[::1]:2000");
    DialogAnswer typeRaw([&](TComSetupFrm& form) {
        // The port list of the dialog accepts typed text, so an address can be entered that no
        // listed item has.
        form.Combo(0)->setEditText(raw);
        for (int i = 1; i < 6; ++i) {
            // The lists must react while the text is being entered, before OK is pressed. Only the
            // five line settings are disabled; their tool tip gives the reason.
            EXPECT_FALSE(form.Combo(i)->isEnabled()) << i;
            EXPECT_TRUE(form.Combo(i)->toolTip().contains("line settings cannot be sent")) << i;
        }
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister()));
    EXPECT_EQ(port.Settings().Port, raw.toStdString());

    // This replaces the hook of the first answer, so the next dialog runs the new one although the
    // first object still exists.
    DialogAnswer typeRfc2217([&](TComSetupFrm& form) {
        form.Combo(0)->setEditText(rfc2217);
        for (int i = 1; i < 6; ++i) {
            // The dialog opens with the raw address from before, so this also shows that the lists
            // are enabled again when the address changes to one that can carry line settings.
            EXPECT_TRUE(form.Combo(i)->isEnabled()) << i;
        }
        choose(*form.Combo(1), indexOf(form.Combo(1)->Items(), "115200"));
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister()));
    EXPECT_EQ(port.Settings().Port, rfc2217.toStdString());
    // Unlike with the raw address, a line setting picked next to an rfc2217 address is applied
    // together with it.
    EXPECT_EQ(port.Settings().BaudRate, br115200);

    // Both are offered after the machine's ports, the latest first, the current one chosen.
    QStringList offered;
    DialogAnswer keep([&](TComSetupFrm& form) {
        for (int i = 0; i < form.Combo(0)->count(); ++i) {
            offered << form.Combo(0)->itemText(i);
        }
        EXPECT_EQ(form.Combo(0)->currentText(), rfc2217);
        // OK is pressed with nothing changed, so the address has to pass through the dialog and
        // come out as it went in.
        form.OkButton()->click();
    });
    EXPECT_TRUE(TComSetupFrm::Execute(port, lister()));
    // The four listed ports keep their order and places. The rfc2217 address was entered last and
    // so stands before the raw one.
    EXPECT_EQ(offered, (QStringList{"ttyACM0", "ttyS1", "ttyS3", "ttyUSB0", rfc2217, raw}));
    EXPECT_EQ(port.Settings().Port, rfc2217.toStdString());
}

}  // namespace
}  // namespace vexto
