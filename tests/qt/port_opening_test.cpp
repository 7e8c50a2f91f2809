// Opening a port at a server holds the window up at no point: the connect and its negotiation
// run beside it, and every way of giving up ends them at once, with nothing coming late.
#include "qt/port_opening.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>

#include "qt/com_selectors.h"
#include "qt/com_setup_form.h"
#include "qt/port_opening_fixture.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"

namespace vexto::test {
namespace {

TEST_F(PortOpeningTest, EveryWayOfGivingUpEndsTheConnectAtOnceAndNothingComesLate) {
    const GivingUp cases[] = {openPressedAgain(), anotherPortInTheSetupDialog(),
                              anotherPortInThePortGroup(), theWindowClosed()};
    for (const GivingUp& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        if (!hasForm()) {
            createForm();
        }
        showAndActivate();
        startOpening(server.portName());
        ASSERT_TRUE(server.acceptClient(10000));

        QElapsedTimer sinceGivingUp;
        sinceGivingUp.start();
        c.giveUp();
        if (c.windowStays) {
            EXPECT_FALSE(opening().Busy());
        }
        // The connection ends well before the negotiation's own limit of 5 s would end it.
        EXPECT_TRUE(server.clientEndsWithin(4000));
        RecordProperty("ended_after_ms", static_cast<int>(sinceGivingUp.elapsed()));
        server.dropClient();
        RunEventsPostedSoFar();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
        if (c.windowStays) {
            EXPECT_FALSE(form().ComPort().Connected());
            EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
            destroyForm();
        }
    }
}

TEST_F(PortOpeningTest, AServerThatNeverAnswersTimesOutWithTheBoxOfAFailedOpen) {
    showAndActivate();
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    startOpening(server.portName());
    ASSERT_TRUE(ProcessEventsUntil([this] { return !errors.isEmpty(); }, 15000));
    RecordProperty("timed_out_after_ms", static_cast<int>(sinceOpen.elapsed()));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Unable to open com port")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromStdString(
        server.portName().substr(10) + ": timed out; no answer within 5 seconds.")))
        << errors[0].toStdString();
    EXPECT_FALSE(opening().Busy());
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(find<QPushButton>("Button_Open")->text(), "Open");
}

}  // namespace
}  // namespace vexto::test
