// The current conversation of a chat model with its input row: the side page of the
// connection manager and the body of a session's floating chat window.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <optional>

class QListView;
class QPlainTextEdit;
class QToolButton;

namespace vm {

class ChatModel;

enum class ChatPageType { desktopCM };

/// A message's time as the bubbles show it: the hour without a leading zero, ":" and two
/// digits of minute ("9:05").
QString chatTimeText(const QDateTime &t);

/// The conversation under the chat model's current key, oldest first (the view's order).
class ChatMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { OwnRole = Qt::UserRole + 1, TimeRole, NewDayRole };
    explicit ChatMessagesModel(ChatModel *chat, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    /// Follows the chat model: one new message is one inserted row, anything else a reset.
    void sync();

private:
    QPointer<ChatModel> _chat;
    QString _peerId;
    bool _isOut = false;
    int _rows = 0;
};

class ChatPage : public QWidget {
    Q_OBJECT
public:
    /// Without a chat model: the window's global bundle's.
    explicit ChatPage(ChatModel *chatModel = nullptr, std::optional<ChatPageType> type = std::nullopt,
                      QWidget *parent = nullptr);
    bool readOnly() const { return _readOnly; }
    QListView *messageView() const { return _view; }
    QPlainTextEdit *input() const { return _input; }
    QToolButton *sendButton() const { return _send; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    QPointer<ChatModel> _chat;
    std::optional<ChatPageType> _type;
    ChatMessagesModel *_model;
    QListView *_view;
    QWidget *_inputRow;
    QPlainTextEdit *_input;
    QToolButton *_send;
    bool _readOnly = false;
    bool _syncingText = false;
};

} // namespace vm
