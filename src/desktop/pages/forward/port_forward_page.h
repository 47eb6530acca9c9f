// The page of one port-forward tab: the peer's stored forwarding rules, adding and removing
// them, and the "Listening ..." banner; or, for the remote-desktop-protocol variant, "New RDP".
#pragma once

#include "desktop/pages/connect_args.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vm {

class FFI;

struct PortForwardPageArgs : ConnectArgs {
    bool isRDP = false;
};

struct _PortForward {
    int localPort = 0;
    QString remoteHost;
    int remotePort = 0;
    bool operator==(const _PortForward &o) const = default;
};

/// The port inputs' allow-filter: the whole field a number from 0 to 65535 without leading
/// zeros, else the field becomes empty.
bool isValidPortText(const QString &text);
/// Parses the stored "port_forwards" of a peer record; none when it is missing or malformed.
std::optional<QList<_PortForward>> parsePortForwards(const QString &peerRecordJson);

class PortForwardPage : public QWidget {
    Q_OBJECT
public:
    explicit PortForwardPage(PortForwardPageArgs args, QWidget *parent = nullptr);
    ~PortForwardPage() override;

    const PortForwardPageArgs &args() const { return _args; }
    FFI &ffi() const { return *_ffi; }
    const QList<_PortForward> &forwards() const { return _forwards; }
    QLineEdit *localPortInput() const { return _localPort; }
    QLineEdit *remoteHostInput() const { return _remoteHost; }
    QLineEdit *remotePortInput() const { return _remotePort; }
    QWidget *banner() const { return _banner; }
    /// The word under the inputs after a failed Add or remove; hidden otherwise.
    QLabel *addError() const { return _addError; }

    QCoro::Task<void> refreshTunnelConfig();
    /// The "Add" button.
    QCoro::Task<void> addRule();
    QCoro::Task<void> removeRule(int localPort);
    QCoro::Task<void> newRdp();

private:
    QWidget *buildTunnel();
    QWidget *buildTunnelAddRow();
    QWidget *buildTunnelDataRow(const _PortForward &pf, int index);
    QLineEdit *buildTunnelInputCell(const QString &hint, bool portFilter);
    QWidget *buildRdp();
    QWidget *buildPrompt();
    void rebuildRows();
    void setForwards(QList<_PortForward> list);
    void showAddError(const QString &text);
    /// Paints the page in the window's theme (the card, the fields, the rows).
    void applyTheme();

    PortForwardPageArgs _args;
    std::shared_ptr<FFI> _ffi;
    QList<_PortForward> _forwards;
    QLineEdit *_localPort = nullptr, *_remoteHost = nullptr, *_remotePort = nullptr;
    QWidget *_banner = nullptr;
    QLabel *_addError = nullptr;
    QWidget *_content = nullptr;
    QWidget *_rowsHost = nullptr;
    QVBoxLayout *_rows = nullptr;
};

} // namespace vm
