// The frame nearly every dialog uses: title, content, action buttons; Enter submits, Escape
// cancels, and once Tab has moved the focus Enter goes to the focused control instead.
#pragma once

#include <QFrame>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <optional>

class QVBoxLayout;
class QHBoxLayout;

namespace vm {

class CustomAlertDialog : public QFrame {
    Q_OBJECT
public:
    explicit CustomAlertDialog(QWidget *parent = nullptr);

    void setTitle(QWidget *title, std::optional<QMargins> titlePadding = std::nullopt);
    /// The content, at most `maxContentWidth` wide.
    void setContent(QWidget *content, int maxContentWidth = 500);
    void setActions(const QList<QWidget *> &actions);

    std::function<void()> onSubmit;
    std::function<void()> onCancel;

    bool tabUsed() const { return _tabUsed; }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void relayout();
    bool focusNext(bool backwards);

    QPointer<QWidget> _title, _content;
    QList<QPointer<QWidget>> _actions;
    QMargins _titlePadding;
    int _maxContentWidth = 500;
    bool _tabUsed = false;
    QVBoxLayout *_layout;
};

/// A title row: the text in the dialog title style, optionally after an icon.
QWidget *dialogTitle(const QString &text, QWidget *icon = nullptr);

} // namespace vm
