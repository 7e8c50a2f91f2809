/*
 * Works out where a tool window goes next to the main one and turns such places into text and
 * back. PlaceBeside is pure rectangle arithmetic on outer frames; PlaceToolWindowBeside gathers
 * its input from the live widgets, then takes the frame off the result again. OnSomeScreen,
 * PlaceText and PlaceFromText serve places that are stored, and hold no state.
 */
#include "qt/window_place.h"

#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace vexto {
namespace {

// Space between the two windows' frames, so their edges stay apart.
constexpr int kGap = 4;

}  // namespace

QRect PlaceBeside(const QRect& main, const QRect& panes, const QRect& room, QSize wanted,
                  QSize least) {
    const int height = std::min(wanted.height(), room.height());
    // The height was capped to the room first, so the upper bound cannot fall below room.top(),
    // which std::clamp requires.
    const int top = std::clamp(main.top(), room.top(), room.bottom() + 1 - height);
    // QRect's right() is the last column inside: with room.right() 1919 and main.right() 999,
    // columns 1004 to 1919 remain, 916 wide.
    const int rightRoom = room.right() - main.right() - kGap;
    const int leftRoom = main.left() - kGap - room.left();
    // A right side too narrow for the wanted width still wins if it holds the least width and is
    // no narrower than the left. With 500 right, 800 left, 600 wanted and 300 least, the left side
    // is taken.
    if (rightRoom >= wanted.width() || (rightRoom >= least.width() && rightRoom >= leftRoom)) {
        return {main.right() + 1 + kGap, top, std::min(wanted.width(), rightRoom), height};
    }
    if (leftRoom >= least.width()) {
        const int width = std::min(wanted.width(), leftRoom);
        return {main.left() - kGap - width, top, width, height};
    }
    // Over the panes, reaching out to the left of the main window as far as the screen goes.
    const int right = std::min(panes.right(), room.right());
    // Panes lying left of the room would make this zero or negative, hence the floor of 1.
    const int width = std::max(1, std::min(wanted.width(), right - room.left() + 1));
    const int paneTop = std::clamp(panes.top(), room.top(), room.bottom());
    const int overHeight = std::min(wanted.height(), room.bottom() + 1 - paneTop);
    return {right + 1 - width, paneTop, width, overHeight};
}

void PlaceToolWindowBeside(QWidget& tool, const QWidget& main) {
    if (main.screen() == nullptr) {
        return;
    }
    const QRect frameOfMain = main.frameGeometry();
    const QRect inner = main.geometry();
    // Not shown yet, this window's frame is not known; the main window's is the best guess.
    const QMargins frame(inner.left() - frameOfMain.left(), inner.top() - frameOfMain.top(),
                         frameOfMain.right() - inner.right(),
                         frameOfMain.bottom() - inner.bottom());
    QRect panes;
    for (const char* name : {"RecMemo", "SendMemo"}) {
        if (const auto* pane = main.findChild<QWidget*>(QString::fromLatin1(name))) {
            panes |= QRect(pane->mapToGlobal(QPoint(0, 0)), pane->size());
        }
    }
    if (panes.isEmpty()) {
        // Without panes, a one-column strip at the frame's left edge stands in, so a window placed
        // over it covers just that column.
        panes = QRect(frameOfMain.topLeft(), QSize(1, frameOfMain.height()));
    }
    // PlaceBeside counts in frame sizes, while size() and setGeometry() leave the frame out.
    const QSize grow(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect placed = PlaceBeside(frameOfMain, panes, main.screen()->availableGeometry(),
                                     tool.size() + grow, tool.minimumSizeHint() + grow);
    tool.setGeometry(placed.marginsRemoved(frame));
}

bool OnSomeScreen(const QRect& place, const QList<QRect>& screens) {
    if (place.isEmpty()) {
        return false;
    }
    const QPoint grip(place.center().x(), place.top());
    return std::any_of(screens.begin(), screens.end(),
                       [&grip](const QRect& screen) { return screen.contains(grip); });
}

QString PlaceText(const QRect& place) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(place.x())
        .arg(place.y())
        .arg(place.width())
        .arg(place.height());
}

std::optional<QRect> PlaceFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    const QRect place(values[0], values[1], values[2], values[3]);
    // A width or height of zero or less is refused, while a negative x or y passes, as on a screen
    // left of the primary one.
    if (place.isEmpty()) {
        return std::nullopt;
    }
    return place;
}

}  // namespace vexto
