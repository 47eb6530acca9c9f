// The installation window's page: the folder, the shortcuts, the licence and the install call.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class DesktopTabController;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vm {

/// The options text of the install call: " startmenu", " desktopicon", " printer" as chosen.
QString installOptionsText(bool startMenu, bool desktopIcon, bool printer);

class InstallPage : public QWidget {
    Q_OBJECT
public:
    explicit InstallPage(QWidget *parent = nullptr);
    ~InstallPage() override;

private:
    std::shared_ptr<DesktopTabController> _controller;
};

class InstallPageBody : public QWidget {
    Q_OBJECT
public:
    explicit InstallPageBody(QWidget *parent = nullptr);
    QString path() const;
    /// The folder picker; tests replace it (empty: cancelled).
    static std::function<QString(QWidget *)> pickFolder;
    /// Closing the window; tests replace it.
    static std::function<void()> closeWindow;

private:
    void selectInstallPath();
    void install();
    void setEnabledAll(bool on);
    QLineEdit *_path;
    QCheckBox *_startMenu, *_desktop;
    bool _printer = false;
    bool _enabled = true;
    QProgressBar *_progress;
    QList<QPushButton *> _buttons;
};

} // namespace vm
