// The layout and sort choosers of the peer tabs' header.
#pragma once

#include "common/widgets/peers/hover_action.h"

#include <QPoint>

namespace vm {

/// The layout chooser.
class PeerViewDropdown : public HoverAction {
    Q_OBJECT
public:
    explicit PeerViewDropdown(QWidget *parent = nullptr);
    void openMenu();

private:
    void refreshIcon();
    QPoint _pressAt;
};

/// The sort chooser.
class PeerSortDropdown : public HoverAction {
    Q_OBJECT
public:
    explicit PeerSortDropdown(QWidget *parent = nullptr);
    void openMenu();

private:
    QPoint _pressAt;
};

} // namespace vm
