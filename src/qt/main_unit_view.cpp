// The view settings of the window, kept in [View]: the arrival margin, "Panes grow with the
// window" and the panes' font size.
#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <algorithm>
#include <charconv>
#include <string>

#include "qt/main_unit.h"
#include "qt/main_unit_internal.h"
#include "qt/pane_growth.h"
#include "qt/text_pane.h"
#include "settings/settings_file.h"

namespace vexto {

namespace {
// The panes' font stays readable and lets a row hold more than a few characters.
constexpr int kSmallestFontPoints = 6;
constexpr int kLargestFontPoints = 48;
}  // namespace

void TMainForm::wireViewComforts() {
    connect(RecMemo, &TextPane::arrivalTimesToggled, this, [this](bool shown) {
        guarded([&] {
            StoreSettingValues(m_options.settingsFile, "View",
                               {{"ArrivalTimes", shown ? "1" : "0"}});
        });
    });
    m_paneGrowth = new PaneGrowth(*m_scrollArea, *m_client, *RecMemo, *SendMemo, *Label3);
    m_growPanesAction = new QAction(QStringLiteral("Panes grow with the window"), this);
    m_growPanesAction->setCheckable(true);
    // A view choice, so before the capture's entries, which end the menu.
    RecMemo->AddContextMenuActionsFirst({m_growPanesAction});
    connect(m_growPanesAction, &QAction::toggled, this, [this](bool on) {
        m_paneGrowth->SetEnabled(on);
        guarded([&] {
            StoreSettingValues(m_options.settingsFile, "View", {{"GrowPanes", on ? "1" : "0"}});
        });
    });
    for (TextPane* pane : {RecMemo, SendMemo}) {
        connect(pane, &TextPane::fontSizeRequested, this, [this, pane](int step) {
            int points = 0;  // the default
            if (step != 0) {
                const int now =
                    pane->fontPointSize() > 0 ? pane->fontPointSize() : pane->font().pointSize();
                points = std::clamp(now + step, kSmallestFontPoints, kLargestFontPoints);
            }
            RecMemo->setFontPointSize(points);
            SendMemo->setFontPointSize(points);
            guarded([&] {
                StoreSettingValues(m_options.settingsFile, "View",
                                   {{"FontSize", std::to_string(points)}});
            });
        });
    }
}

void TMainForm::loadViewComforts() {
    m_growPanesAction->setChecked(ReadSettingValue(m_options.settingsFile, "View", "GrowPanes") ==
                                  "1");
    const std::string size =
        ReadSettingValue(m_options.settingsFile, "View", "FontSize").value_or("0");
    int points = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), points);
    // A size out of range or not a number is the default: the file may have been edited.
    if (error != std::errc() || end != size.data() + size.size() || points < kSmallestFontPoints ||
        points > kLargestFontPoints) {
        points = 0;
    }
    RecMemo->setFontPointSize(points);
    SendMemo->setFontPointSize(points);
}

}  // namespace vexto
