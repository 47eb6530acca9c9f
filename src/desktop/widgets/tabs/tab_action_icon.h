// The icon buttons of the title bar (window buttons, tab close, drop-down, new connection).
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace vm {

/// A title-bar icon button: 12-pixel icon in a 27-pixel box.
class ActionIcon : public QWidget {
    Q_OBJECT
public:
    ActionIcon(const QString &message, const QString &iconName, std::function<void()> onTap, bool isClose = false,
               int iconSize = 12, int boxSize = 27, QWidget *parent = nullptr);
    void setIconName(const QString &name);
    void setMessage(const QString &message);
    void setOnTap(std::function<void()> onTap);
    std::function<void(QPoint globalPos)> onTapDown;
    bool hasTap() const { return bool(_onTap); }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;
    bool event(QEvent *e) override;

private:
    QString _iconName;
    std::optional<QString> _message; // the untranslated tooltip last set
    std::function<void()> _onTap;
    bool _isClose, _hover = false;
    int _iconSize;
};

/// The new-connection button that connection windows put in their tail.
QWidget *AddButton(QWidget *parent = nullptr);

} // namespace vm
