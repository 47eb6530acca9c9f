// Small views used across the windows: a hover icon button, a fixed-width outlined button, a
// draggable one-pixel divider, the window's rebuildable root, a button that turns its content once
// per press, and type-to-search in a list.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace vm {

class MenuButton : public QWidget {
    Q_OBJECT
public:
    MenuButton(QWidget *child, std::function<void()> onPressed, QColor color, QColor hoverColor,
               const QString &tooltip, QMargins padding = {}, QWidget *parent = nullptr);
    bool hovered() const { return _hover; }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    bool event(QEvent *e) override;

private:
    std::function<void()> _onPressed;
    QColor _color, _hoverColor;
    QMargins _padding;
    bool _hover = false;
};

class FixedWidthButton : public QWidget {
    Q_OBJECT
public:
    FixedWidthButton(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    /// The point size the label is drawn at (20, shrunk down to 12 when it does not fit).
    double labelPointSize() const;
    bool pressed() const { return _pressed; }
    bool hovered() const { return _hover; }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    QSize sizeHint() const override;

private:
    QString _label;
    std::function<void()> _onTap;
    bool _hover = false, _pressed = false;
};

class DraggableDivider : public QWidget {
    Q_OBJECT
public:
    explicit DraggableDivider(std::function<void(double dx)> onPointerMove, QMargins padding = {},
                              QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    QSize sizeHint() const override;

private:
    std::function<void(double)> _onPointerMove;
    QMargins _padding;
    QPointF _last;
};

/// The root of every window: rebuilds the whole window's view from its builder.
class RefreshWrapper : public QWidget {
    Q_OBJECT
public:
    explicit RefreshWrapper(std::function<QWidget *()> builder, QWidget *parent = nullptr);
    /// The nearest enclosing wrapper, or null (logged).
    static RefreshWrapper *of(QWidget *context);
    void rebuild();
    QWidget *child() const { return _child; }
    /// Applies the theme to the system window after a rebuild (nothing on this platform by default).
    static inline std::function<void()> updateSystemWindowTheme;

private:
    std::function<QWidget *()> _builder;
    QPointer<QWidget> _child;
};

class AnimatedRotationWidget : public QWidget {
    Q_OBJECT
public:
    AnimatedRotationWidget(QWidget *child, std::function<void()> onPressed, std::function<void(bool)> onHover = {},
                           QWidget *parent = nullptr);
    double turns() const { return _turns; }

protected:
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void paintEvent(QPaintEvent *) override;
    QSize sizeHint() const override;

private:
    QPointer<QWidget> _child;
    std::function<void()> _onPressed;
    std::function<void(bool)> _onHover;
    double _turns = 0, _shown = 0;
    QVariantAnimation *_anim;
};

enum class ListSearchAction { search, next };

class TimeoutStringBuffer {
public:
    /// `now` gives the current time in milliseconds (a steady clock by default).
    explicit TimeoutStringBuffer(std::function<qint64()> now = {});
    ListSearchAction input(const QString &ch);
    QString text() const { return _buffer; }

private:
    std::function<qint64()> _now;
    QString _buffer;
    qint64 _duration;
};

/// Passes every typed character through the buffer and reports next or search.
class ListSearchActionListener : public QWidget {
    Q_OBJECT
public:
    ListSearchActionListener(TimeoutStringBuffer *buffer, QWidget *child, std::function<void(QString)> onNext,
                             std::function<void(QString)> onSearch, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    TimeoutStringBuffer *_buffer;
    std::function<void(QString)> _onNext, _onSearch;
};

} // namespace vm
