#include "models/cm/chat_model.h"

#include "app/cm_window.h"
#include "common.h"
#include "models/native_model.h"
#include "common/widgets/chat/chat_page.h"
#include "common/widgets/views/overlay.h"
#include "common/ui_text.h"
#include "consts.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/session/ffi.h"
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QKeyEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>
#include <QWidget>

Q_LOGGING_CATEGORY(lcChatModel, "velmoran.chatmodel")

namespace vm {

bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

size_t qHash(const MessageKey &key, size_t seed)
{
    return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231u : 1237u);
}

ChatModel::ChatModel(FFI *parent)
    : localUser {QUuid::createUuid().toString(QUuid::WithoutBraces), ui::tr(QStringLiteral("Me"))}, _parent(parent)
{
    _ownOverlayState = new BlockableOverlayState(this);
    _overlayState = _ownOverlayState;
}

ChatModel::~ChatModel()
{
    if (chatWindowEntry)
        chatWindowEntry->deleteLater();
}

BlockableOverlayState *ChatModel::blockableOverlayState() const
{
    return static_cast<BlockableOverlayState *>(_overlayState.data());
}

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
        if (currentKey.connId < 0 || currentKey.peerId.isEmpty())
            return false;
        if (inConnectionManager || currentDesktopType == DesktopType::cm) {
            if (!p)
                return false;
            auto client = p->serverModel.clientById(currentKey.connId);
            if (!client || client->disconnected)
                return false;
        }
    }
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
        _input->setFocus();
    return true;
}

void ChatModel::insertMessage(const MessageKey &key, ChatMessage message)
{
    updateConnIdOfKey(key);
    int i = indexOf(key);
    if (i < 0) {
        _messages.append({key, MessageBody {message.author, {}}});
        i = int(_messages.size()) - 1;
    }
    _messages[i].second.insert(std::move(message));
}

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
            for (const auto &c : p->serverModel.clients)
                if (c->peerId == key.peerId) {
                    name = c->name;
                    break;
                }
        }
    }
    const int i = indexOf(key);
    if (i < 0)
        _messages.append({key, MessageBody {ChatUser {key.peerId, name}, {}}});
    else if (!name.isEmpty())
        _messages[i].second.chatUser.firstName = name;
    currentKey = key;
    emit changed();
}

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
        co_await showCmWindow();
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
    co_await showChatPage(key);
    if (!self || !(p = _parent.data()))
        co_return;
    ChatUser author;
    if (id == clientModeID) {
        author = ChatUser {peerId, p->ffiModel.pi.username};
        if (auto tabs = DesktopTabController::windowController()) {
            const int index = tabs->indexOfKey(p->id);
            const bool waiting = index >= 0 && index != tabs->state().selected;
            auto &m = VelmoranMultiWindowManager::instance();
            const bool minimized = m.hooks.isMinimized && m.hooks.isMinimized();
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
        auto client = p->serverModel.clientById(id);
        if (!client) {
            qCWarning(lcChatModel) << "Failed to receive msg, client is null";
            co_return;
        }
        cmWindowOnTop();
        const auto &tabs = p->serverModel.tabController;
        const int sel = tabs->state().selected;
        const bool selectedIsSender = sel >= 0 && sel < tabs->length() && tabs->state().tabs[sel].key == QString::number(id);
        if (selectedIsSender || !(_input && _input->hasFocus()))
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

QCoro::Task<void> ChatModel::showChatPage(MessageKey key)
{
    if (inConnectionManager) {
        if (!_isShowCMSidePage)
            co_await toggleCMChatPage(key);
    } else if (!chatWindowEntry) {
        toggleChatOverlay();
    }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(MessageKey key)
{
    ChatModel *global = this;
    try {
        global = &gFFI().chatModel;
    } catch (...) {
    }
    if (!(global->currentKey == key))
        global->changeCurrentKey(key);
    co_await toggleCMSidePage();
}

QCoro::Task<void> ChatModel::toggleCMFilePage() { co_await toggleCMSidePage(); }

QCoro::Task<bool> ChatModel::toggleCMSidePage()
{
    if (sidePageToggling)
        co_return false;
    sidePageToggling = true;
    if (_isShowCMSidePage) {
        _isShowCMSidePage = false;
        emit changed();
        cmShowSized(kCmClosedSize);
    } else {
        if (FFI *p = _parent.data()) {
            const auto &tabs = p->serverModel.tabController;
            const int sel = tabs->state().selected;
            if (sel >= 0 && sel < tabs->length()) {
                bool ok = false;
                const int id = tabs->state().tabs[sel].key.toInt(&ok);
                if (auto c = ok ? p->serverModel.clientById(id) : nullptr)
                    c->unread->setValue(0);
            }
        }
        requestChatInputFocus();
        cmShowSized(kCmOpenSize);
        _isShowCMSidePage = true;
        emit changed();
    }
    sidePageToggling = false;
    co_return true;
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos)
{
    if (!chatWindowEntry)
        showChatWindowOverlay(chatInitPos);
    else
        hideChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos)
{
    if (chatWindowEntry)
        return;
    chatWindowFocused.setValue(true);
    BlockableOverlayState *state = blockableOverlayState();
    if (state)
        state->setMiddleBlocked(true);
    QWidget *host = state ? state->key().state() : nullptr;
    if (!host)
        return;
    ChatWindowHooks hooks;
    hooks.chatPage = floatingPageBuilder ? floatingPageBuilder(this) : new ChatPage(this);
    hooks.focused = &chatWindowFocused;
    QPointer<ChatModel> self(this);
    hooks.hideChatWindow = [self] {
        if (self)
            self->hideChatWindowOverlay();
    };
    hooks.onMoved = [self](QPointF p) {
        if (self)
            self->setChatWindowPosition(p);
    };
    auto *w = new DraggableChatWindow(host, chatInitPos.value_or(chatWindowPosition), hooks);
    // A press anywhere in it gives it the user's attention again.
    struct PressWatch : QObject {
        QPointer<ChatModel> model;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonPress && model && !model->chatWindowFocused.value()) {
                model->chatWindowFocused.setValue(true);
                if (model->blockableOverlayState())
                    model->blockableOverlayState()->setMiddleBlocked(true);
            }
            return false;
        }
    };
    auto *watch = new PressWatch;
    watch->setParent(w);
    watch->model = this;
    w->installEventFilter(watch);
    for (QWidget *child : w->findChildren<QWidget *>())
        child->installEventFilter(watch);
    w->show();
    w->raise();
    chatWindowEntry = w;
    requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay()
{
    if (!chatWindowEntry)
        return;
    if (BlockableOverlayState *state = blockableOverlayState())
        state->setMiddleBlocked(false);
    QWidget *w = chatWindowEntry;
    chatWindowEntry = nullptr;
    w->hide();
    w->deleteLater();
}

void ChatModel::setOverlayState(BlockableOverlayState *state)
{
    if (!state)
        return;
    QObject::disconnect(_overlayWatch);
    _overlayState = state;
    QPointer<ChatModel> self(this);
    _overlayWatch = state->addMiddleBlockedListener(this, [self](const bool &blocked) {
        if (self && !blocked)
            self->chatWindowFocused.setValue(false);
    });
}

void ChatModel::setChatWindowPosition(QPointF position)
{
    chatWindowPosition = position;
    emit changed();
}

void ChatModel::attachInput(QWidget *input) { _input = input; }
QWidget *ChatModel::inputNode() const { return _input; }

bool ChatModel::handleInputKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const bool enter = event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier);
    if (enter && textController.text().isEmpty())
        return true;
    // Shift+Enter is the text field's: a line break.
    if (!enter || (event->modifiers() & Qt::ShiftModifier))
        return false;
    if (send(ChatMessage {textController.text(), localUser, QDateTime::currentDateTime()}))
        textController.setText(QString());
    return true;
}

void ChatModel::requestChatInputFocus()
{
    QPointer<ChatModel> self(this);
    QTimer::singleShot(100, this, [self] {
        if (self && self->_input && self->_input->isVisible() && self->_input->focusPolicy() != Qt::NoFocus)
            self->_input->setFocus();
    });
}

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
