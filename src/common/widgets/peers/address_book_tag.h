// The tag chip of the address books (the tags panel, the add-ID dialog and the tag dialog), its
// menu (rename, colour, delete), the add-tag dialog and the small rules behind them.
#pragma once

#include "utils/observable.h"

#include <QLayout>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vm {

/// One tag: selected (filled in its colour) while `tags` holds its name; a tap runs `onTap`;
/// with `showActionMenu` (never for "Untagged") a right click or a long press opens its menu.
class AddressBookTag : public QWidget {
    Q_OBJECT
public:
    AddressBookTag(QString name, Rx<QStringList> *tags, std::function<void()> onTap, bool showActionMenu,
                   QWidget *parent = nullptr);
    const QString &name() const { return _name; }
    bool selected() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    /// The name as the chip draws it (cut with an ellipsis only when it does not fit).
    QString shownLabel() const;
    /// The menu opener; by default the tag menu of the current book.
    std::function<void(const QString &name, QPoint globalPos)> openMenu;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QString label() const;
    QRect labelRect() const;
    QString _name;
    QPointer<Rx<QStringList>> _tags;
    std::function<void()> _onTap;
    bool _showActionMenu;
    QPoint _position;
    QTimer _longPress;
    bool _longPressed = false;
};

/// Children laid out left to right, each at its own width, wrapping into rows.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget *parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~WrapLayout() override;
    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int i) const override { return _items.value(i); }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return doLayout(QRect(0, 0, w, 0), true); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect &r) override
    {
        QLayout::setGeometry(r);
        doLayout(r, false);
    }

private:
    int doLayout(const QRect &r, bool testOnly) const;
    QList<QLayoutItem *> _items;
};

/// The tag menu of a chip of the current book at a global position.
void showAbTagMenu(QWidget *context, const QString &name, QPoint globalPos);
/// The rename check: an error text, or none when the name may be taken.
std::optional<QString> validateTagRename(const QString &text, const QString &oldName, const QStringList &bookTags);
/// The names of an add-tag text, split at runs of blanks, commas, semicolons and line breaks.
QStringList splitTagNames(const QString &text);
/// "Untagged" (or its translation) when the names hold it, tested in that order.
std::optional<QString> forbiddenTagName(const QStringList &names);
/// The add-tag dialog of the current book.
void abAddTagDialog();

} // namespace vm
