/*
 * Builds one terminal tab: it takes a share in the peer's connection, registers a TerminalModel
 * there under the terminal's id and shows the model's emulator in a TerminalView. Size reports
 * come back through the model; the first valid one lets the view take focus, and each brings the
 * cell height from which the padding is worked out. Construction goes connection, model, view, and
 * the destructor undoes it in reverse because each layer points into the one before. Work put off
 * to the next event-loop turn checks a QPointer first, as the page may be gone by then.
 */
#include "desktop/pages/terminal/terminal_page.h"

#include "common.h"
#include "common/closing.h"
#include "common/theme.h"
#include "common/widgets/views/overlay.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "desktop/pages/terminal/terminal_connection_manager.h"
#include "desktop/widgets/terminal_view.h"
#include "models/session/ffi.h"
#include "models/terminal/terminal_model.h"
#include "models/terminal/vterm_emulator.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

Q_LOGGING_CATEGORY(lcTerminalPage, "velmoran.terminal.page")

namespace vm {

namespace {
// Falls back to the source text when the lookup throws, so a label is never lost to a failed
// translation.
QString translated(const QString &text)
{
    try {
        return translate(text);
    } catch (const std::exception &) {
        return text;
    }
}
} // namespace

// For a height of 500 and cells of 17, 29 rows fit and take 493; the remaining 7 become 3.5 above
// and 3.5 below. As this is always less than one cell, the padding costs no row. Unknown, zero or
// non-finite sizes give the default.
QMarginsF TerminalPage::calculatePadding(double h, std::optional<double> cellHeight)
{
    const QMarginsF def(5, 2, 5, 2);
    if (!std::isfinite(h) || h <= 0 || !cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0)
        return def;
    const double rows = std::floor(h / *cellHeight);
    // The area is lower than one cell, so there are no whole rows to centre.
    if (rows <= 0)
        return def;
    const double rest = h - rows * *cellHeight;
    if (!std::isfinite(rest) || rest < 0)
        return def;
    return QMarginsF(5, rest / 2, 5, rest / 2);
}

TerminalPage::TerminalPage(TerminalPageArgs args, QWidget *parent) : QWidget(parent), _args(std::move(args))
{
    setObjectName(QStringLiteral("TerminalPage"));
    QPointer<TerminalPage> self(this);
    // 1. The tab controller's state.
    if (_args.tabController)
        connect(_args.tabController, &DesktopTabController::stateChanged, this, &TerminalPage::_onTabStateChanged);
    // 2. The peer's shared connection.
    _ffi = TerminalConnectionManager::getConnection(
        _args.id, {_args.password, _args.isSharedPassword, _args.forceRelay, _args.connToken});
    // 3. The model.
    _terminalModel = std::make_unique<TerminalModel>(_ffi.get(), _args.terminalId);
    _terminalModel->peerId = _args.id;
    qCInfo(lcTerminalPage).noquote() << "[TerminalPage] Terminal model created for terminal " + QString::number(_args.terminalId);
    // 4.
    _terminalModel->onViewResized = [self](int c, int r, int w, int h) {
        if (self)
            self->_onViewResized(c, r, w, h);
    };
    // The bundle gets a plain pointer to a model that this page owns, so the destructor has to
    // unregister it before the model is freed.
    _ffi->registerTerminalModel(_args.terminalId, _terminalModel.get());
    _terminalModel->onRemoteClosed = [self] {
        if (self && self->_args.tabController)
            self->_args.tabController->closeBy(self->_args.tabKey);
    };

    // 5. The view: in a frame of the theme's background, filling the tab.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, MyTheme::current().scaffoldBackground);
    setPalette(pal);
    auto *area = new QWidget(this);
    _view = new TerminalView(_terminalModel->vterm(), area);
    _view->setFocusPolicy(Qt::NoFocus); // until the first valid size
    _view->installEventFilter(this);
    _view->onSecondaryTap = [self] {
        if (self)
            self->secondaryTap();
    };
    const QString probe = qEnvironmentVariable("VELMORAN_TERMINAL_PROBE");
    if (!probe.isEmpty())
        _view->setProbe(probe, _args.tabKey);
    auto *areaLay = new QVBoxLayout(area);
    areaLay->setContentsMargins(0, 0, 0, 0);
    areaLay->addWidget(_view);
    _overlayState = new BlockableOverlayState(this);
    _overlay = new BlockableOverlay(area, _overlayState, this);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(_overlay);
    _overlayState->applyFfi(_ffi->dialogManager());

    // After the first frame: the title, then open at once when another tab holds the connection.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        auto *tc = self->_args.tabController;
        if (tc && tc->onSelected)
            tc->onSelected(self->_args.id);
        // This page already counts as one holder. A count of 1 means it is alone and shows the
        // connecting message; from 2 on the connection is shared and the terminal can be opened
        // without it.
        if (TerminalConnectionManager::hasConnection(self->_args.id) &&
            TerminalConnectionManager::getTerminalCount(self->_args.id) > 1) {
            self->_terminalModel->openTerminal();
        } else {
            self->_ffi->dialogManager()->showLoading(translated(QStringLiteral("Connecting...")), [] { closeConnection(); });
        }
    });
}

TerminalPage::~TerminalPage()
{
    // Disposing the page leaves the remote terminal as it is: the window decided before.
    if (_ffi)
        _ffi->unregisterTerminalModel(_args.terminalId);
    // The model is disposed while the view still exists, and freed only after the view is gone.
    if (_terminalModel)
        _terminalModel->dispose();
    if (_view) {
        _view->removeEventFilter(this);
        delete _view; // the view leaves the emulator before the model goes
        _view = nullptr;
    }
    _terminalModel.reset();
    // Comes last because the model was built on the bundle's plain pointer. If this was the last
    // holder, the connection starts to close here.
    TerminalConnectionManager::releaseConnection(_args.id, _ffi);
}

// The focus policy doubles as the mark that a valid size has arrived: it stays NoFocus until
// _onViewResized sees at least one column and one row.
bool TerminalPage::canTakeFocus() const { return _view && _view->focusPolicy() != Qt::NoFocus; }

bool TerminalPage::eventFilter(QObject *o, QEvent *e)
{
    // The padding follows the height before the view lays out its grid.
    if (o == _view && e->type() == QEvent::Resize)
        applyPadding();
    return QWidget::eventFilter(o, e);
}

void TerminalPage::applyPadding()
{
    if (_view)
        _view->setPadding(calculatePadding(_view->height(), _cellHeight));
}

// The cell height is kept even when the grid is still empty, so the padding can be right before
// the view may take focus.
void TerminalPage::_onViewResized(int cols, int rows, int, int cellHeight)
{
    _cellHeight = cellHeight;
    if (cols > 0 && rows > 0) {
        if (!canTakeFocus())
            _view->setFocusPolicy(Qt::StrongFocus);
        // The tab may have been added (and selected) after the first size came.
        _requestFocusIfSelected();
    }
    // The padding waits for the next turn, so the view is not given a new one in the middle of its
    // own size report.
    QPointer<TerminalPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->applyPadding();
    });
}

void TerminalPage::_requestFocusIfSelected()
{
    if (!canTakeFocus())
        return;
    QPointer<TerminalPage> self(this);
    // Everything is tested again when the timer fires, since the selection or the focus may have
    // moved in the meantime. A page that is no longer selected must not pull the focus to itself.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->canTakeFocus() || self->_view->hasFocus())
            return;
        auto *tc = self->_args.tabController;
        if (!tc)
            return;
        const auto &st = tc->state();
        if (st.selected >= 0 && st.selected < st.tabs.size() && st.tabs[st.selected].key == self->_args.tabKey)
            self->_view->setFocus(Qt::OtherFocusReason);
    });
}

void TerminalPage::_onTabStateChanged()
{
    auto *tc = _args.tabController;
    if (!tc)
        return;
    // Runs on each change of the controller's state, not only on a selection, hence the comparison
    // with this page's own key.
    const auto &st = tc->state();
    if (st.selected >= 0 && st.selected < st.tabs.size() && st.tabs[st.selected].key == _args.tabKey)
        _requestFocusIfSelected();
}

void TerminalPage::secondaryTap()
{
    TerminalController *c = _terminalModel->terminalController();
    auto *clipboard = QGuiApplication::clipboard();
    if (c && c->hasSelection()) {
        // The text is read before the selection is cleared, as afterwards there would be nothing
        // to copy.
        const QString text = c->selectedText();
        c->clearSelection();
        clipboard->setText(text);
        return;
    }
    // Reached without a controller as well as without a selection. An empty clipboard sends
    // nothing to the terminal.
    const QString text = clipboard->text();
    if (!text.isEmpty())
        _terminalModel->terminal().paste(text);
}

} // namespace vm
