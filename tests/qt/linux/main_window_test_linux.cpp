// The main window's cases that stand on Linux's own places: the adapters read from a sysfs
// tree, and the XDG state folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QRadioButton>
#include <QSettings>

#include "qt/com_selectors.h"
#include "qt/startup.h"
#include "support/fake_port_tree.h"
#include "support/window_fixture.h"

namespace vexto::test {
namespace {

// The port group's buttons name the adapter behind each port, read from sysfs.
TEST_F(MainWindowTest, PortButtonsShowTheirAdapters) {
    FakePortTree tree;
    tree.addUsbPort("ttyUSB0", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
    tree.addPlatformPort("ttyS0", "serial8250");
    destroyForm();
    ports = {"ttyS0", "ttyUSB0", "ttyS5"};
    MainFormOptions options;
    options.settingsFile = settingsFile();
    options.portLister = [this] { return ports; };
    options.portCatalog = tree.catalog();
    TMainForm window(std::move(options));
    auto* group = window.findChild<TComRadioGroup*>(QStringLiteral("ComRadioGroup"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Button(0)->toolTip(), "serial8250");
    EXPECT_EQ(group->Button(1)->toolTip(), "FTDI FT232R USB UART (USB 0403:6001), serial A50285BI");
    EXPECT_EQ(group->Button(2)->toolTip(), "");  // nothing known about it
    EXPECT_EQ(group->Button(1)->text(), "ttyUSB0");
}

// Qt's file dialog keeps its folder history through QSettings; it goes to the state folder.
TEST(QtOwnState, StaysOutOfTheUsersConfigFolder) {
    TempDir state;
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path().string()));
    KeepQtStateOutOfConfig();
    const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    EXPECT_EQ(file.toStdString(), (state.path() / "vextoemu/QtProject.conf").string());
    // A relative XDG_STATE_HOME is not to be used; the home's default stands in.
    qputenv("XDG_STATE_HOME", "relative/state");
    KeepQtStateOutOfConfig();
    EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(),
              QDir::homePath() + "/.local/state/vextoemu/QtProject.conf");
    qputenv("XDG_STATE_HOME", before);
}

}  // namespace
}  // namespace vexto::test
