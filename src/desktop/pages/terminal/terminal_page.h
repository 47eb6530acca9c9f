// The page of one terminal tab: the peer's shared connection, this tab's terminal model and the
// emulator view that fills the tab.
#pragma once

#include "desktop/pages/connect_args.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"

#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace vm {

class BlockableOverlay;
class BlockableOverlayState;
class FFI;
class TerminalModel;
class TerminalView;

struct TerminalPageArgs : ConnectArgs {
    int terminalId = 1;
    QString tabKey {};
};

class TerminalPage : public QWidget {
    Q_OBJECT
public:
    explicit TerminalPage(TerminalPageArgs args, QWidget *parent = nullptr);
    ~TerminalPage() override;

    const TerminalPageArgs &args() const { return _args; }
    FFI &ffi() const { return *_ffi; }
    TerminalModel &terminalModel() const { return *_terminalModel; }
    TerminalView *view() const { return _view; }
    std::optional<double> cellHeight() const { return _cellHeight; }
    bool canTakeFocus() const;

    /// The view's padding for an available height: 5 at the sides, the rest of whole rows split
    /// between top and bottom; 5 by 2 while the cell height is unknown.
    static QMarginsF calculatePadding(double availableHeight, std::optional<double> cellHeight);

    /// Right click: copies the selection (and clears it), else pastes the clipboard.
    void secondaryTap();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void _requestFocusIfSelected();
    void _onTabStateChanged();
    void _onViewResized(int cols, int rows, int cellWidth, int cellHeight);
    void applyPadding();

    TerminalPageArgs _args;
    std::shared_ptr<FFI> _ffi;
    std::unique_ptr<TerminalModel> _terminalModel;
    TerminalView *_view = nullptr;
    BlockableOverlayState *_overlayState = nullptr;
    BlockableOverlay *_overlay = nullptr;
    std::optional<double> _cellHeight;
    int _lastSelected = -1;
};

} // namespace vm
