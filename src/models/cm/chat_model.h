// The text chats of one connection bundle and the voice-call state shown beside them. In the
// connection manager the global bundle's model holds one conversation per incoming peer and
// shows it in the window's side page; in a session window each bundle's model holds the
// outgoing conversation with its peer and shows it in a floating chat window.
#pragma once

#include "common/formatter/text_editing_controller.h"
#include "utils/observable.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QWidget;

namespace vm {

class FFI;

/// Who wrote a message.
struct ChatUser {
    QString id;
    QString firstName;
    bool operator==(const ChatUser &) const = default;
};

struct ChatMessage {
    QString text;
    ChatUser author;
    QDateTime createdAt; // local time
    QString status = QStringLiteral("none");
};

/// A conversation's key. The connection id does not take part in equality: every incoming
/// connection of one peer shares one conversation; the outgoing one (`clientModeID`) is another.
struct MessageKey {
    QString peerId;
    int connId = -2;
    bool isOut() const;
    bool operator==(const MessageKey &o) const { return peerId == o.peerId && isOut() == o.isOut(); }
};
size_t qHash(const MessageKey &key, size_t seed = 0);

/// One conversation: its user and its messages, newest first.
struct MessageBody {
    ChatUser chatUser;
    QList<ChatMessage> chatMessages;
    void insert(ChatMessage m) { chatMessages.prepend(std::move(m)); }
    void clear() { chatMessages.clear(); }
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
    Q_OBJECT
public:
    static constexpr int clientModeID = -1;

    explicit ChatModel(FFI *parent = nullptr);
    ~ChatModel() override;

    /// The floating chat window while it is shown.
    QPointer<QWidget> chatWindowEntry;
    bool inConnectionManager = false;
    Rx<bool> chatWindowFocused {true};
    Rx<VoiceCallStatus> voiceCallStatus {VoiceCallStatus::notStarted};
    TextEditingController textController;
    QPointF chatWindowPosition {20, 80};
    ChatUser localUser;
    MessageKey currentKey {QString(), -2};
    bool _isShowCMSidePage = false;
    bool sidePageToggling = false;

    /// The overlay that hosts the floating chat window, a BlockableOverlayState (a fresh one of
    /// its own until `setOverlayState`; none without the widget layer).
    QObject *overlayState() const;

    /// The conversation under `currentKey`'s chat user, none without one.
    std::optional<ChatUser> currentUser() const;
    /// The conversation stored under a key equal to `key`, or null.
    const MessageBody *body(const MessageKey &key) const;
    /// The stored conversations in insertion order.
    const QList<std::pair<MessageKey, MessageBody>> &messages() const { return _messages; }

    /// Sends a message typed in the current conversation. Lists it only when it could be sent:
    /// false (nothing sent, nothing listed) without a connection to send it to.
    bool send(ChatMessage message);
    void insertMessage(const MessageKey &key, ChatMessage message);
    void updateConnIdOfKey(const MessageKey &key);
    void changeCurrentKey(const MessageKey &key);
    QCoro::Task<void> receive(int id, QString text);
    QCoro::Task<void> showChatPage(MessageKey key);
    QCoro::Task<void> toggleCMChatPage(MessageKey key);
    QCoro::Task<void> toggleCMFilePage();
    QCoro::Task<bool> toggleCMSidePage();

    void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    void showChatWindowOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    void hideChatWindowOverlay();
    /// `state`: a BlockableOverlayState.
    void setOverlayState(QObject *state);
    void setChatWindowPosition(QPointF position);

    /// The chat input (the page registers it): the Enter handling and focus requests go to it.
    void attachInput(QObject *input);
    QObject *inputNode() const;
    /// The Enter handling of the input; true when the event was consumed.
    bool handleInputKey(QKeyEvent *event);
    void requestChatInputFocus();

    void resetClientMode();
    void close();

    void onVoiceCallWaiting();
    void onVoiceCallStarted();
    void onVoiceCallClosed();
    void onVoiceCallIncoming();

    /// Builds the chat page of the floating window (none: the standard chat page).
    static inline std::function<QWidget *(ChatModel *)> floatingPageBuilder;

signals:
    void changed();

private:
    int indexOf(const MessageKey &key) const;
    QPointer<FFI> _parent;
    QList<std::pair<MessageKey, MessageBody>> _messages;
    QPointer<QObject> _overlayState; // a BlockableOverlayState
    QObject *_ownOverlayState = nullptr;
    QMetaObject::Connection _overlayWatch;
    QPointer<QObject> _input; // a widget
};

} // namespace vm
