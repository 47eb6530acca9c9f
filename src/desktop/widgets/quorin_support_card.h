// The support card of the incoming-only home page: a QR code and a link that open a chat with
// the firm's support carrying this machine's ID, and the Quit button beside the status line.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace vm {

/// The support number: as shown on the card, and as the chat link writes it.
inline constexpr const char *kSupportNumberDisplay = "+55 11 4000-1234";
inline constexpr const char *kSupportNumberDigits = "551140001234";
/// The chat service's click-to-chat address of the support number.
QString supportChatPrefix();

/// The chat link carrying the ID (spaces removed; "-" when the ID has no digit).
QString _whatsAppUrl(const QString &idText);
/// Opens the link in the system's handler; tests replace it.
extern std::function<void(const QString &)> _openWhatsApp;

class QuorinSupportCard : public QWidget {
    Q_OBJECT
public:
    explicit QuorinSupportCard(QWidget *parent = nullptr);
    /// The link the card shows now.
    QString link() const { return _link; }
    /// The QR code as drawn (before the dark theme's white margin).
    QImage qrImage() const;

protected:
    void changeEvent(QEvent *e) override;

private:
    void rebuild();
    QString _link;
    QLabel *_qr = nullptr;
};

class QuorinQuitButton : public QPushButton {
    Q_OBJECT
public:
    explicit QuorinQuitButton(QWidget *parent = nullptr);
    /// Ends the process; tests replace it.
    static std::function<void()> quit;
};

} // namespace vm
