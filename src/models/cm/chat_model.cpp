/*
 * Keeps a list of conversations, each a key with its user and messages, and moves text between the
 * core, that list and the views. Typed text enters through handleInputKey, passes the checks in
 * send, is listed and then handed to the core; arriving text enters through receive, which sees to
 * the chat page first and lists the text afterwards. Both meet in insertMessage, which renews a
 * stored key's connection id before it looks the conversation up. Window and focus work goes
 * through cmViews(), and changed() tells listeners that the state has moved.
 */
#include "models/cm/chat_model.h"

#include "common.h"
#include "common/ui_text.h"
#include "consts.h"
#include "models/cm/cm_views.h"
#include "models/native_model.h"
#include "models/session/ffi.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QKeyEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcChatModel, "velmoran.chatmodel")

namespace vm {

bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

// Equality ignores the connection id, so the hash may depend only on the peer and the direction:
// incoming connections 4 and 9 of one peer compare equal and must hash alike.
size_t qHash(const MessageKey &key, size_t seed)
{
    return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231u : 1237u);
}

ChatModel::ChatModel(FFI *parent)
    : localUser {QUuid::createUuid().toString(QUuid::WithoutBraces), ui::tr(QStringLiteral("Me"))}, _parent(parent)
{
    _ownOverlayState = cmViews().newChatOverlayState(this);
    _overlayState = _ownOverlayState;
}

// The floating chat window goes with the model (its views see to it).
ChatModel::~ChatModel() = default;

QObject *ChatModel::overlayState() const { return _overlayState.data(); }

int ChatModel::indexOf(const MessageKey &key) const
{
    for (int i = 0; i < _messages.size(); ++i)
        if (_messages[i].first == key)
            return i;
    return -1;
}

const MessageBody *ChatModel::body(const MessageKey &key) const
{
    const int i = indexOf(key);
    return i < 0 ? nullptr : &_messages[i].second;
}

std::optional<ChatUser> ChatModel::currentUser() const
{
    if (const MessageBody *b = body(currentKey))
        return b->chatUser;
    return std::nullopt;
}

bool ChatModel::send(ChatMessage message)
{
    message.text = message.text.trimmed();
    if (message.text.isEmpty())
        return false;
    FFI *p = _parent.data();
    // Listed only when it goes somewhere: a text shown as sent must have been sent.
    if (currentKey.connId == clientModeID) {
        if (!p || p->closed)
            return false;
    } else {
        // The default key has connection id -2 and no peer, which means that no conversation has
        // been chosen yet.
        if (currentKey.connId < 0 || currentKey.peerId.isEmpty())
            return false;
        if (inConnectionManager || currentDesktopType == DesktopType::cm) {
            if (!p)
                return false;
            // A conversation outlives its connection, so the key may name a client that has left
            // the list or is listed as disconnected.
            auto client = p->serverModel.clientById(currentKey.connId);
            if (!client || client->disconnected)
                return false;
        }
    }
    // Copied before the move below, since the core call still needs the text afterwards.
    const QString text = message.text;
    insertMessage(currentKey, std::move(message));
    try {
        if (currentKey.connId == clientModeID)
            bind().sessionSendChat(p->sessionId, text);
        else
            bind().cmSendChat(currentKey.connId, text);
    } catch (const std::exception &e) {
        qCWarning(lcChatModel).noquote() << "Failed to send the message: " + QString::fromUtf8(e.what());
    }
    emit changed();
    if (_input)
        cmViews().focusInput(_input);
    return true;
}

void ChatModel::insertMessage(const MessageKey &key, ChatMessage message)
{
    // Runs before indexOf because it may move the conversation to the end of the list, and an
    // index taken earlier would then point at another entry.
    updateConnIdOfKey(key);
    int i = indexOf(key);
    if (i < 0) {
        _messages.append({key, MessageBody {message.author, {}}});
        i = int(_messages.size()) - 1;
    }
    _messages[i].second.insert(std::move(message));
}

// A peer that connects again has a new connection id but keeps its conversation. With {A, 4}
// stored and {A, 9} given, the messages move to a new entry {A, 9} at the end of the list.
void ChatModel::updateConnIdOfKey(const MessageKey &key)
{
    for (int i = 0; i < _messages.size(); ++i) {
        if (_messages[i].first == key && _messages[i].first.connId != key.connId) {
            MessageBody b = std::move(_messages[i].second);
            _messages.removeAt(i);
            _messages.append({key, std::move(b)});
            break;
        }
    }
    // An equal current key may still hold the old connection id, which send would use as its
    // target. While no peer is chosen, the given key becomes the current one.
    if (currentKey == key || currentKey.peerId.isEmpty())
        currentKey = key;
}

void ChatModel::changeCurrentKey(const MessageKey &key)
{
    updateConnIdOfKey(key);
    QString name;
    if (FFI *p = _parent.data()) {
        if (key.isOut()) {
            name = p->ffiModel.pi.username;
        } else {
            // Matched by peer and not by connection id, as all incoming connections of a peer
            // share the conversation; the first match gives the name.
            for (const auto &c : p->serverModel.clients)
                if (c->peerId == key.peerId) {
                    name = c->name;
                    break;
                }
        }
    }
    // An empty name, as when the client is no longer listed, leaves the stored name as it was.
    const int i = indexOf(key);
    if (i < 0)
        _messages.append({key, MessageBody {ChatUser {key.peerId, name}, {}}});
    else if (!name.isEmpty())
        _messages[i].second.chatUser.firstName = name;
    currentKey = key;
    emit changed();
}

// Other work can run during a co_await and destroy this model or its bundle, so after each one
// self is checked and p is read afresh before any member is used. The text is taken by value
// because the coroutine can outlive the caller's string.
QCoro::Task<void> ChatModel::receive(int id, QString text)
{
    QPointer<ChatModel> self(this);
    FFI *p = _parent.data();
    if (!p) {
        qCWarning(lcChatModel) << "Failed to receive msg, session state is null";
        co_return;
    }
    if (text.isEmpty())
        co_return;
    if (currentDesktopType == DesktopType::cm) {
        co_await cmViews().showWindow();
        if (!self || !(p = _parent.data()))
            co_return;
    }
    QString peerId;
    if (id == clientModeID) {
        peerId = p->id;
    } else if (auto c = p->serverModel.clientById(id)) {
        peerId = c->peerId;
    }
    if (peerId.isEmpty()) {
        qCWarning(lcChatModel) << "Failed to receive msg, peerId is null";
        co_return;
    }
    const MessageKey key {peerId, id};
    // In the connection manager, opening the side page also makes this conversation the current
    // one; a page that is already open is left as it is.
    co_await showChatPage(key);
    if (!self || !(p = _parent.data()))
        co_return;
    ChatUser author;
    if (id == clientModeID) {
        author = ChatUser {peerId, p->ffiModel.pi.username};
        if (auto tabs = cmViews().windowTabStrip()) {
            const int index = tabs->indexOfKey(p->id);
            // True when the window has a tab for this peer but shows another: index 2 with tab 0
            // selected is waiting, index -1 (no such tab) is not.
            const bool waiting = index >= 0 && index != tabs->selected();
            auto &m = VelmoranMultiWindowManager::instance();
            const bool minimized = m.hooks.isMinimized && m.hooks.isMinimized();
            // A minimised window is raised and switched to the sender's tab. Otherwise the tab
            // stays and its unread count grows.
            if (minimized) {
                windowOnTop(stateGlobal().windowId);
                if (waiting)
                    tabs->jumpTo(index);
            } else if (waiting) {
                if (auto unread = Registry::tryFind<UnreadChatCountState::Value>(UnreadChatCountState::tag(p->id)))
                    unread->setValue(unread->value() + 1);
            }
        }
    } else {
        // Looked up again, since the client may have left while the page was opening.
        auto client = p->serverModel.clientById(id);
        if (!client) {
            qCWarning(lcChatModel) << "Failed to receive msg, client is null";
            co_return;
        }
        cmViews().windowOnTop();
        const TabStrip &tabs = p->serverModel.tabs();
        const int sel = tabs.selected();
        // The sender's tab comes forward unless the chat input has the focus on another client's
        // tab. Then the message is only counted as unread, so the tab does not change while the
        // user types.
        const bool selectedIsSender = sel >= 0 && sel < tabs.length() && tabs.keyAt(sel) == QString::number(id);
        if (selectedIsSender || !(_input && cmViews().inputHasFocus(_input)))
            p->serverModel.jumpTo(id);
        else
            client->unread->setValue(client->unread->value() + 1);
        author = ChatUser {client->peerId, client->name};
    }
    insertMessage(key, ChatMessage {text, author, QDateTime::currentDateTime()});
    if (id == clientModeID || currentKey.peerId.isEmpty())
        currentKey = key;
    emit changed();
}

// Calls the toggles only when the page or window is not shown, since toggling a visible one would
// close it.
QCoro::Task<void> ChatModel::showChatPage(MessageKey key)
{
    if (inConnectionManager) {
        if (!_isShowCMSidePage)
            co_await toggleCMChatPage(key);
    } else if (chatWindowEntry.isNull()) {
        toggleChatOverlay();
    }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(MessageKey key)
{
    ChatModel *global = this;
    // The side page shows the global bundle's model, so the current key is switched there; if
    // gFFI() throws, this model takes its place.
    try {
        global = &gFFI().chatModel;
    } catch (...) {
    }
    if (!(global->currentKey == key))
        global->changeCurrentKey(key);
    co_await toggleCMSidePage();
}

QCoro::Task<void> ChatModel::toggleCMFilePage() { co_await toggleCMSidePage(); }

// Returns false and changes nothing while another toggle is under way, so a call made from a
// changed() handler cannot flip the page back halfway.
QCoro::Task<bool> ChatModel::toggleCMSidePage()
{
    if (sidePageToggling)
        co_return false;
    sidePageToggling = true;
    // The flag drops before showSized(false) and, in the other branch, rises only after
    // showSized(true) has returned.
    if (_isShowCMSidePage) {
        _isShowCMSidePage = false;
        emit changed();
        cmViews().showSized(false);
    } else {
        if (FFI *p = _parent.data()) {
            const TabStrip &tabs = p->serverModel.tabs();
            const int sel = tabs.selected();
            if (sel >= 0 && sel < tabs.length()) {
                // Tab keys are connection ids in text form; one that is not a number names no
                // client. Opening the page counts as reading the selected client's entries, so its
                // unread count goes to zero.
                bool ok = false;
                const int id = tabs.keyAt(sel).toInt(&ok);
                if (auto c = ok ? p->serverModel.clientById(id) : nullptr)
                    c->unread->setValue(0);
            }
        }
        requestChatInputFocus();
        cmViews().showSized(true);
        _isShowCMSidePage = true;
        emit changed();
    }
    sidePageToggling = false;
    co_return true;
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos)
{
    if (chatWindowEntry.isNull())
        showChatWindowOverlay(chatInitPos);
    else
        hideChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos)
{
    if (!chatWindowEntry.isNull())
        return;
    chatWindowFocused.setValue(true);
    if (_overlayState)
        cmViews().setMiddleBlocked(_overlayState, true);
    cmViews().showFloatingChat(this, chatInitPos.value_or(chatWindowPosition));
    // The view fills chatWindowEntry. If it is still null here, no window was made and there is no
    // input to focus.
    if (!chatWindowEntry.isNull())
        requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay()
{
    if (chatWindowEntry.isNull())
        return;
    if (_overlayState)
        cmViews().setMiddleBlocked(_overlayState, false);
    cmViews().closeFloatingChat(this);
}

void ChatModel::setOverlayState(QObject *state)
{
    if (!state)
        return;
    // The watch on the previous overlay has to go first, or unblocking that one would still clear
    // chatWindowFocused.
    QObject::disconnect(_overlayWatch);
    _overlayState = state;
    QPointer<ChatModel> self(this);
    _overlayWatch = cmViews().watchMiddleBlocked(state, this, [self](bool blocked) {
        if (self && !blocked)
            self->chatWindowFocused.setValue(false);
    });
}

void ChatModel::setChatWindowPosition(QPointF position)
{
    chatWindowPosition = position;
    emit changed();
}

void ChatModel::attachInput(QObject *input) { _input = input; }
QObject *ChatModel::inputNode() const { return _input; }

bool ChatModel::handleInputKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const bool enter = event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier);
    // Enter in an empty field is consumed even with Shift, so it cannot leave a lone line break
    // there.
    if (enter && textController.text().isEmpty())
        return true;
    // Shift+Enter is the text field's: a line break.
    if (!enter || (event->modifiers() & Qt::ShiftModifier))
        return false;
    // The field is cleared only after send accepts the text, so a refused one stays for another
    // try. Spaces alone are refused too, and the key is consumed either way.
    if (send(ChatMessage {textController.text(), localUser, QDateTime::currentDateTime()}))
        textController.setText(QString());
    return true;
}

// Reads _input when the 100 ms are over, so an input attached in the meantime gets the focus. The
// model or the widget may be gone by then, hence both checks.
void ChatModel::requestChatInputFocus()
{
    QPointer<ChatModel> self(this);
    QTimer::singleShot(100, this, [self] {
        if (self && self->_input && cmViews().inputTakesFocus(self->_input))
            cmViews().focusInput(self->_input);
    });
}

// Empties the messages but keeps the entry, and with it the chat user that currentUser returns.
void ChatModel::resetClientMode()
{
    for (auto &[key, body] : _messages)
        if (key.connId == clientModeID) {
            body.clear();
            break;
        }
}

void ChatModel::close()
{
    hideChatWindowOverlay();
    emit changed();
}

void ChatModel::onVoiceCallWaiting() { voiceCallStatus.setValue(VoiceCallStatus::waitingForResponse); }
void ChatModel::onVoiceCallStarted() { voiceCallStatus.setValue(VoiceCallStatus::connected); }
void ChatModel::onVoiceCallClosed() { voiceCallStatus.setValue(VoiceCallStatus::notStarted); }
void ChatModel::onVoiceCallIncoming()
{
    if (inConnectionManager)
        voiceCallStatus.setValue(VoiceCallStatus::incoming);
}

} // namespace vm
