// The buttons of dialog frames.
#pragma once

#include <QIcon>
#include <QPushButton>
#include <QString>

#include <functional>

namespace vm {

struct DialogButtonOptions {
    QIcon icon {};
    bool isOutline = false;
    /// Extra style-sheet text for the label (colour, font).
    QString style {};
    /// Extra style-sheet text merged into the button's style.
    QString buttonStyle {};
};

/// A button labelled with the translated text: outlined, or elevated on the accent colour.
/// An empty `onPressed` gives a disabled button.
QPushButton *dialogButton(const QString &text, std::function<void()> onPressed, DialogButtonOptions options = {},
                          QWidget *parent = nullptr);

} // namespace vm
