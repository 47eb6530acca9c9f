// The local keyboard layout type ("ISO" or "Not ISO") that the core needs for peers on Mac OS:
// asked once when the first picture arrives, and again from the keyboard menu.
#pragma once

#include "utils/observable.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QRadioButton;

namespace vm {

class OverlayDialogManager;

/// The window's last known type, as the core reported it.
Rx<QString> &KBLayoutType();
/// "Windows" for a Mac OS peer, else "" (the chooser does not apply).
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform);
/// Shows the chooser when the peer needs it and no type is stored yet.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, OverlayDialogManager *dm);
void showKBLayoutTypeChooser(const QString &localPlatform, OverlayDialogManager *dm);

/// The two choices side by side; a choice is stored at once.
class KBLayoutTypeChooser : public QWidget {
    Q_OBJECT
public:
    explicit KBLayoutTypeChooser(QWidget *parent = nullptr);
    /// Chooses as a click on the picture or the radio row does.
    void choose(const QString &type);
    QRadioButton *radio(const QString &type) const;

private:
    void sync();
    QRadioButton *_iso, *_notIso;
    QWidget *_isoImage, *_notIsoImage;
};

} // namespace vm
