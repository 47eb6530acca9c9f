/*
 * Draws the controls that plugins describe as Qt widgets and sends the user's taps back to the
 * plugin. A LocationItem makes one PluginItem for each plugin in its model, and a PluginItem turns
 * its own model's list into buttons and check boxes, as card rows or as menu entries. A model's
 * changed signal leads to a redraw that reads the model anew, while a tap goes out through
 * sendPluginUiEvent. The check boxes follow an option model of their own, so a new option value
 * redraws one box and not the whole list.
 */
#include "plugin/widgets/desc_ui.h"

#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "plugin/manager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

namespace {
// The layout belongs to the widget it is set on, so the raw pointer is good for as long as that
// widget lives.
QVBoxLayout *column(QWidget *w)
{
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// Old children go on the next turn: a redraw may run inside one of their own handlers.
void clearColumn(QVBoxLayout *l)
{
    // takeAt hands over the layout item but not the widget in it, so the two are disposed of
    // separately.
    while (QLayoutItem *it = l->takeAt(0)) {
        if (QWidget *w = it->widget()) {
            // Deletion comes later, so without hiding, the old widget would still be seen beside
            // its replacement until then.
            w->hide();
            w->deleteLater();
        }
        delete it;
    }
}

// Stands in for a control that cannot be drawn, so callers can add or show the result without a
// null test.
QWidget *nothing()
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("pluginNothing"));
    w->setFixedSize(0, 0);
    return w;
}

QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}
} // namespace

std::optional<QString> _getOption(const OptionModel &model, const QString &pluginId, const QString &peerId,
                                  const QString &key)
{
    // A value in the model wins and spares the call to the core.
    if (model.value())
        return model.value();
    try {
        // With no core bound there is nothing to ask, which is not logged as a failure.
        if (!platformFFI().hasBind())
            return std::nullopt;
        if (!peerId.isEmpty())
            return bind().pluginGetSessionOption(pluginId, peerId, key);
        return bind().pluginGetSharedOption(pluginId, key);
    } catch (const std::exception &e) {
        qCInfo(lcPlugin).noquote() << QStringLiteral("Failed to get option \"") + key + QStringLiteral("\", ") + errorText(e);
        return std::nullopt;
    }
}

// ---- PluginCheckboxRow ----

PluginCheckboxRow::PluginCheckboxRow(QString pluginId, QString peerId, QString location, UiType ui, QWidget *parent)
    : QWidget(parent), _pluginId(std::move(pluginId)), _peerId(std::move(peerId)), _location(std::move(location)),
      _ui(std::move(ui))
{
    setObjectName(QStringLiteral("pluginCheckbox:") + _ui.key);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    _option = getOptionModel(_location, _pluginId, _peerId, _ui.key);
    // With the row as context the connection ends when the row does, so the lambda cannot run on a
    // deleted row.
    connect(_option.get(), &OptionModel::changed, this, [this] { draw(); });
    draw();
}

// Builds the content from scratch. _shown, _box and _content go together: all are set when the
// option has a value and all are empty when it has none.
void PluginCheckboxRow::draw()
{
    // The pointers are cleared at once although the widgets live a little longer, so box() does
    // not return one about to be deleted.
    if (_content) {
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
        _box = nullptr;
    }
    const std::optional<QString> v = _getOption(*_option, _pluginId, _peerId, _ui.key);
    if (!v) {
        // Leaves tap() with nothing to invert, so a click on the empty row sends nothing.
        _shown.reset();
        return;
    }
    _shown = ConfigItem::isTrue(v);
    _content = new QWidget(this);
    auto *row = new QHBoxLayout(_content);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(5);
    _box = new QCheckBox(_content);
    _box->setObjectName(QStringLiteral("pluginCheckboxBox:") + _ui.key);
    _box->setChecked(*_shown);
    // The box shows what the plugin holds; a click on it is the row's tap and never ticks it.
    _box->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The attribute above stops only the mouse; a box with the focus could still be ticked with
    // the space bar.
    _box->setFocusPolicy(Qt::NoFocus);
    auto *label = plainLabel(ui::tr(_ui.label), _content);
    label->setWordWrap(true);
    row->addWidget(_box);
    row->addWidget(label, 1);
    layout()->addWidget(_content);
    _content->show();
}

// Sends the opposite of what is shown: a ticked box sends false. _shown is left alone, so a second
// tap before the plugin answers sends the same value again.
void PluginCheckboxRow::tap()
{
    if (!_shown)
        return;
    sendPluginUiEvent(_pluginId, _peerId, _location, _ui.key, !*_shown);
}

// The tap counts on release, and only inside the row, so dragging out before letting go cancels
// it.
void PluginCheckboxRow::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
    QWidget::mouseReleaseEvent(e);
}

// ---- PluginItem ----

PluginItem::PluginItem(QString pluginId, QString peerId, FFI *ffi, QString location, PluginModelPtr model, bool isMenu,
                       QWidget *parent)
    : QWidget(parent), _pluginId(std::move(pluginId)), _peerId(std::move(peerId)), _ffi(ffi),
      _location(std::move(location)), _model(std::move(model)), _isMenu(isMenu)
{
    setObjectName(QStringLiteral("pluginItem:") + _pluginId);
    _column = column(this);
    if (_model)
        connect(_model.get(), &PluginModel::changed, this, [this] { rebuild(); });
    // The signal reports later changes only, so the first drawing is made here.
    rebuild();
}

// Replaces all controls with new ones in the order of the model's list. The count goes up even
// without a model, when the item is just left empty.
void PluginItem::rebuild()
{
    ++_draws;
    clearColumn(_column);
    if (!_model)
        return;
    for (const UiType &u : _model->uiList()) {
        QWidget *w = _buildItem(u);
        _column->addWidget(w);
        w->show(); // at once: a layout would show it a turn later
    }
}

// Chooses by kind and place. A check box becomes a row on a card, and in a menu a checkable entry.
// Menu entries need the FFI, so once that is gone they become empty placeholders; card controls do
// not use it.
QWidget *PluginItem::_buildItem(const UiType &ui)
{
    switch (ui.kind) {
    case UiType::Kind::button:
        return !_isMenu ? _buildButton(ui) : (_ffi ? _buildMenuButton(ui) : nothing());
    case UiType::Kind::checkbox:
        return !_isMenu ? _buildCheckbox(ui) : (_ffi ? _buildCheckboxMenuButton(ui) : nothing());
    case UiType::Kind::other:
        break;
    }
    return nothing();
}

QWidget *PluginItem::_buildButton(const UiType &ui)
{
    // Made without a parent; rebuild() adds it to the column, which gives it one.
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(10, 0, 0, 0);
    auto *b = new QPushButton(row);
    // As the plugin wrote it: an "&" is shown, never taken for a shortcut.
    b->setText(QString(ui.label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    b->setFlat(true);
    b->setObjectName(QStringLiteral("pluginControl:") + ui.key);
    b->setStyleSheet(QStringLiteral("QPushButton { color: #0071FF; padding: 4px 8px; text-align: left; }"));
    // Copies, because ui refers into the model's list and the click comes long after this call. A
    // button has no state, so it sends no value with its key.
    const QString id = _pluginId, peer = _peerId, loc = _location, key = ui.key;
    connect(b, &QPushButton::clicked, b, [id, peer, loc, key] { sendPluginUiEvent(id, peer, loc, key, std::nullopt); });
    l->addWidget(b);
    l->addStretch(1);
    return row;
}

QWidget *PluginItem::_buildMenuButton(const UiType &ui)
{
    const QString id = _pluginId, peer = _peerId, loc = _location, key = ui.key;
    QWidget *w = MenuButton([id, peer, loc, key] { sendPluginUiEvent(id, peer, loc, key, std::nullopt); }, nullptr,
                            ui.label, _ffi.data());
    w->setObjectName(QStringLiteral("pluginMenuButton:") + ui.key);
    return w;
}

// The row listens to its option itself, so this item need not be rebuilt when the value changes.
QWidget *PluginItem::_buildCheckbox(const UiType &ui) { return new PluginCheckboxRow(_pluginId, _peerId, _location, ui); }

QWidget *PluginItem::_buildCheckboxMenuButton(const UiType &ui)
{
    // A holder that draws the entry again when the plugin reports the option.
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("pluginCheckboxMenu:") + ui.key);
    auto *l = column(holder);
    OptionModelPtr option = getOptionModel(_location, _pluginId, _peerId, ui.key);
    const QString id = _pluginId, peer = _peerId, loc = _location;
    // A guarded pointer, so a redraw after the FFI was deleted passes null and not a dangling
    // address.
    QPointer<FFI> ffi = _ffi;
    // Captures by value, since it runs again after this function has returned. The raw layout
    // pointer holds because the connection ends with the holder that owns the layout.
    auto draw = [l, option, id, peer, loc, ui, ffi] {
        clearColumn(l);
        const std::optional<QString> v = _getOption(*option, id, peer, ui.key);
        // The holder stays, only empty, so a value reported later can still fill it.
        if (!v)
            return;
        const QString key = ui.key;
        // The entry sends the state its callback receives, where PluginCheckboxRow::tap() inverts
        // the one it last drew.
        QWidget *entry = CkbMenuButton(
            ConfigItem::isTrue(v), [id, peer, loc, key](bool on) { sendPluginUiEvent(id, peer, loc, key, on); },
            ui.label, ffi.data());
        l->addWidget(entry);
        entry->show();
    };
    // The connection's copy of `draw` keeps the model alive while the holder listens.
    connect(option.get(), &OptionModel::changed, holder, draw);
    draw();
    return holder;
}

// ---- LocationItem ----

LocationItem::LocationItem(QString peerId, FFI *ffi, QString location, LocationModelPtr model, bool isMenu,
                           QWidget *parent)
    : QWidget(parent), _peerId(std::move(peerId)), _ffi(ffi), _location(std::move(location)), _model(std::move(model)),
      _isMenu(isMenu)
{
    setObjectName(QStringLiteral("locationItem:") + _location);
    _column = column(this);
    if (_model)
        connect(_model.get(), &LocationModel::changed, this, [this] { rebuild(); });
    rebuild();
}

// Read from the layout and not from a list kept aside, so items that a rebuild has taken out but
// not yet deleted are left out.
QList<PluginItem *> LocationItem::items() const
{
    QList<PluginItem *> out;
    for (int i = 0; i < _column->count(); ++i)
        if (auto *p = qobject_cast<PluginItem *>(_column->itemAt(i)->widget()))
            out << p;
    return out;
}

// Makes each PluginItem anew, so pointers obtained from items() must not be kept across a change
// of the location's model.
void LocationItem::rebuild()
{
    clearColumn(_column);
    if (!_model)
        return;
    for (const auto &[id, m] : _model->plugins()) {
        auto *item = new PluginItem(id, _peerId, _ffi.data(), kLocationToolbarDisplay, m, true);
        _column->addWidget(item);
        item->show();
    }
}

// The result has no parent, so the caller has to place it. The placeholder listens to no model;
// plugins that arrive later show only after another call.
QWidget *LocationItem::createLocationItem(const QString &peerId, FFI *ffi)
{
    LocationModelPtr m = getLocationModel();
    if (!m)
        return nothing();
    return new LocationItem(peerId, ffi, kLocationToolbarDisplay, std::move(m), true);
}

} // namespace vm
