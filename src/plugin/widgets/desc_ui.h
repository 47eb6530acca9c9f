// The views of plugin-described controls: a location's plugins (the session toolbar's display
// menu) and one plugin's controls (its settings card, or toolbar menu entries). Views hold no
// state: they are drawn again whenever the model they listen to notifies.
#pragma once

#include "plugin/model.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace vm {

class FFI;

class PluginItem : public QWidget {
    Q_OBJECT
public:
    PluginItem(QString pluginId, QString peerId, FFI *ffi, QString location, PluginModelPtr model, bool isMenu,
               QWidget *parent = nullptr);
    bool isEmpty() const { return !_model || _model->isEmpty(); }
    const QString &pluginId() const { return _pluginId; }
    /// How many times the controls were drawn.
    int draws() const { return _draws; }

private:
    void rebuild();
    QWidget *_buildItem(const UiType &ui);
    QWidget *_buildButton(const UiType &ui);
    QWidget *_buildMenuButton(const UiType &ui);
    QWidget *_buildCheckbox(const UiType &ui);
    QWidget *_buildCheckboxMenuButton(const UiType &ui);

    QString _pluginId, _peerId;
    QPointer<FFI> _ffi;
    QString _location;
    PluginModelPtr _model;
    bool _isMenu;
    QVBoxLayout *_column;
    int _draws = 0;
};

class LocationItem : public QWidget {
    Q_OBJECT
public:
    LocationItem(QString peerId, FFI *ffi, QString location, LocationModelPtr model, bool isMenu = true,
                 QWidget *parent = nullptr);
    bool isEmpty() const { return !_model || _model->isEmpty(); }
    QList<PluginItem *> items() const;

    /// The plugin entries of a remote-desktop session's display menu: an empty placeholder
    /// until a plugin described controls for the toolbar.
    static QWidget *createLocationItem(const QString &peerId, FFI *ffi);

private:
    void rebuild();
    QString _peerId;
    QPointer<FFI> _ffi;
    QString _location;
    LocationModelPtr _model;
    bool _isMenu;
    QVBoxLayout *_column;
};

/// The value a check box shows: the model's, else the core's stored one for the peer (or the
/// shared one without a peer); a failed read is logged and gives none.
std::optional<QString> _getOption(const OptionModel &model, const QString &pluginId, const QString &peerId,
                                  const QString &key);

/// One check box row of a settings card: shows the option, and a tap only asks the plugin for
/// the opposite; the box follows the plugin's answer.
class PluginCheckboxRow : public QWidget {
    Q_OBJECT
public:
    PluginCheckboxRow(QString pluginId, QString peerId, QString location, UiType ui, QWidget *parent = nullptr);
    /// Shown: none when the option has no value (the row is then empty).
    std::optional<bool> shown() const { return _shown; }
    QCheckBox *box() const { return _box; }
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void draw();
    QString _pluginId, _peerId, _location;
    UiType _ui;
    OptionModelPtr _option;
    std::optional<bool> _shown;
    QCheckBox *_box = nullptr;
    QWidget *_content = nullptr;
};

} // namespace vm
