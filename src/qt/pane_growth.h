#pragma once

#include <QHash>
#include <QObject>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace vexto {

/// Lets the two text panes take the room of a window made larger than the controls' fixed
/// layout: the panes grow in width and share the extra height, the Send label moves down with
/// the send pane, and the controls right of the panes move right with their edge. Off, every
/// control stands where the layout puts it and the window scrolls when it is smaller.
class PaneGrowth : public QObject {
    Q_OBJECT
public:
    PaneGrowth(QScrollArea& area, QWidget& client, QWidget& receivePane, QWidget& sendPane,
               QWidget& sendLabel);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();

    QScrollArea& m_area;
    QWidget& m_client;
    QWidget& m_receivePane;
    QWidget& m_sendPane;
    QWidget& m_sendLabel;
    const QSize m_designSize;
    QHash<QWidget*, QRect> m_design;  // every control's place in the fixed layout
    bool m_enabled = false;
};

}  // namespace vexto
