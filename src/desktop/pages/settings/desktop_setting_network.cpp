// The Network tab: the server settings, the proxy and three transport switches. An installed
// program opens it locked.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/small_views.h"
#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/setting_dialog_entries.h"
#include "models/native_model.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

namespace {
// Calls f and hands back its result, or the fallback if it throws a std::exception; anything else
// thrown passes through. The fallback has the type f returns, so the caller needs no second path
// for a failed core call.
template <class F>
auto networkOrElse(F &&f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << e.what();
        return fallback;
    }
}

// A failed read gives an empty string. Callers compare with "Y", so a failure counts as "not
// hidden" and the setting stays visible.
QString buildin(const char *key)
{
    return networkOrElse([key] { return bind().mainGetBuildinOption(QString::fromLatin1(key)); }, QString());
}

// Makes a new line on each call, as a widget can sit in one layout place at a time. It has no
// parent until the caller's layout takes it.
QWidget *divider()
{
    auto *d = new QFrame;
    // A thin line in the theme's divider colour (a plain frame line takes the text colour,
    // white in the dark theme).
    d->setFrameShape(QFrame::NoFrame);
    d->setFixedHeight(1);
    d->setObjectName(QStringLiteral("networkDivider"));
    // The colour is written into the style text here, so a divider keeps it until the tab is built
    // again.
    d->setStyleSheet(QStringLiteral("QFrame#networkDivider { background: %1; border: none; }").arg(ui::css(MyTheme::color().divider)));
    return d;
}

/// A tile: icon, title (15) with an optional help mark, an optional trailing control.
class ListTile : public QWidget {
public:
    // The untranslated title goes into the object name, so that name stays the same in each
    // language; the label shows the translation. An empty onTap makes a plain row, as the switch
    // rows use. The trailing widget may be null; otherwise the layout gives it to the tile.
    ListTile(const QString &glyph, const QString &title, std::function<void()> onTap, bool enabled, const QString &tooltip,
             QWidget *trailing)
        : _onTap(std::move(onTap)), _enabled(enabled)
    {
        setObjectName(QStringLiteral("tile:") + title);
        auto *lay = new QHBoxLayout(this);
        lay->setContentsMargins(15, 6, 0, 6);
        auto *icon = plainLabel(glyph);
        icon->setFixedWidth(24);
        lay->addWidget(icon);
        auto *t = plainLabel(ui::tr(title));
        QFont f = t->font();
        f.setPixelSize(15);
        t->setFont(f);
        if (!enabled)
            t->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(disabledTextColor(false).value_or(Qt::gray))));
        lay->addWidget(t);
        if (!tooltip.isEmpty()) {
            auto *help = plainLabel(QStringLiteral("ⓘ"));
            help->setObjectName(QStringLiteral("tileHelp"));
            help->setToolTip(tooltip);
            // With -1 Qt derives the display time from the length of the text, which suits the
            // long tips.
            help->setToolTipDuration(-1);
            lay->addWidget(help);
        }
        // The stretch takes the free width and so pushes the trailing control to the right edge.
        lay->addStretch(1);
        if (trailing)
            lay->addWidget(trailing);
        // A row without an action stays out of the Tab order, so the keyboard goes straight to the
        // switch inside it.
        if (_onTap && enabled) {
            setCursor(Qt::PointingHandCursor);
            // Reached with Tab and opened with Enter or Space, as with the mouse.
            setFocusPolicy(Qt::StrongFocus);
        }
    }
    // Mouse and keyboard both end here. The tile itself is not disabled in Qt's sense and still
    // receives events when locked, so the flag has to be tested at this point.
    void tap()
    {
        if (_enabled && _onTap)
            _onTap();
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        // Key_Return is the main key and Key_Enter the one on the keypad. Returning without the
        // base call keeps the event accepted, so it does not travel on to the parent.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
            tap();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        QWidget::focusInEvent(e);
        // The ring in paintEvent depends on the focus, so both focus handlers ask for a repaint.
        update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QWidget::focusOutEvent(e);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        // The labels are child widgets and draw themselves; this adds just the focus ring.
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // Half of the 1.5 pen lies outside the path. With the top inset of 1 the stroke starts at
        // 0.25, still inside the widget, so it is not clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 4, 4);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Qt sends the release to the widget that was pressed, even when the pointer has left it.
        // The rectangle test lets a person cancel by dragging away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            tap();
    }

private:
    std::function<void()> _onTap;
    bool _enabled;
};

// Translates each key and puts a blank line between the parts; a single key gives its text without
// any separator.
QString tips(std::initializer_list<const char *> keys)
{
    QStringList parts;
    for (const char *k : keys)
        parts << ui::tr(QString::fromLatin1(k));
    return parts.join(QStringLiteral("\n\n"));
}
} // namespace

QString proxyTestAddress(const QString &proxy)
{
    const qsizetype sep = proxy.indexOf(QStringLiteral("://"));
    return sep >= 0 ? proxy.mid(sep + 3).section(QStringLiteral("://"), 0, 0) : proxy;
}

/// The proxy dialog: proxy text, user name and password; the address is checked before it is stored.
QCoro::Task<void> changeSocks5Proxy()
{
    QStringList socks;
    // A failed read leaves the list empty, and the dialog then opens with blank fields.
    try {
        socks = co_await bind().mainGetSocks();
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "Failed to read the proxy: " << e.what();
    }
    // The list is used only when it has exactly three parts, read as proxy, user and password in
    // that order.
    const bool three = socks.size() == 3;
    const bool fixed = networkOrElse([] { return isOptionFixed(QStringLiteral("proxy-url")); }, false);
    // The minimum is taken in 64 bits before the cast, so a huge value cannot turn negative:
    // 100000 becomes 32767. A failed call gives 0, which below means that no limit is set.
    const int maxLen = int(std::min<uint64_t>(networkOrElse([] { return bind().mainMaxEncryptLen(); }, uint64_t(0)), 32767));
    struct State {
        QString proxy, user, pass, error;
        bool inProgress = false;
    };
    // Shared by the builder and the submit coroutine. The builder fills its widgets from here, so
    // typed text, error and progress outlast any one set of widgets.
    auto st = std::make_shared<State>();
    if (three) {
        st->proxy = socks[0];
        st->user = socks[1];
        st->pass = socks[2];
    }
    socks.clear();
    co_await globalDialogManager().show<bool>(
        [st, fixed, maxLen](std::function<void()> setState, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
            auto *dlg = new CustomAlertDialog;
            dlg->setObjectName(QStringLiteral("proxyDialog"));
            dlg->setTitle(dialogTitle(ui::tr(QStringLiteral("Socks5/Http(s) Proxy"))));
            auto *content = new QWidget;
            auto *grid = new QGridLayout(content);
            auto *serverLabel = plainLabel(ui::tr(QStringLiteral("Server")));
            serverLabel->setToolTip(ui::tr(QStringLiteral("default_proxy_tip")));
            DialogTextFieldOptions po;
            po.errorText = st->error.isEmpty() ? std::nullopt : std::optional<QString>(st->error);
            auto *proxy = new DialogTextField(po);
            proxy->setObjectName(QStringLiteral("proxyField"));
            proxy->edit()->setText(st->proxy);
            auto *user = new DialogTextField({});
            user->setObjectName(QStringLiteral("proxyUser"));
            user->edit()->setText(st->user);
            DialogTextFieldOptions pw;
            pw.obscureText = true;
            // The limit is skipped at 0, because a line edit with a maximum length of 0 accepts no
            // text.
            if (maxLen > 0)
                pw.maxLength = maxLen;
            auto *pass = new DialogTextField(pw);
            pass->setObjectName(QStringLiteral("proxyPassword"));
            pass->edit()->setEchoMode(QLineEdit::Password);
            if (maxLen > 0)
                pass->edit()->setMaxLength(maxLen);
            pass->edit()->setText(st->pass);
            auto *eye = new QPushButton(QStringLiteral("👁"));
            eye->setObjectName(QStringLiteral("proxyEye"));
            eye->setCheckable(true);
            // The field is the context object, so the connection ends with it and the raw pointer
            // is not used afterwards.
            QObject::connect(eye, &QPushButton::toggled, pass, [pass](bool shown) {
                pass->edit()->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            });
            pass->setSuffix(eye);
            // A fixed option locks the fields for good, a running check just until the next build
            // with inProgress false.
            for (auto *f : {proxy, user, pass})
                f->edit()->setEnabled(!fixed && !st->inProgress);
            grid->addWidget(serverLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(proxy, 0, 1);
            grid->addWidget(plainLabel(ui::tr(QStringLiteral("Username")) + QStringLiteral(":")), 1, 0, Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(user, 1, 1);
            grid->addWidget(plainLabel(ui::tr(QStringLiteral("Password")) + QStringLiteral(":")), 2, 0, Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(pass, 2, 1);
            if (st->inProgress) {
                auto *bar = new QProgressBar;
                // An equal minimum and maximum makes Qt show a busy bar without a percentage.
                bar->setRange(0, 0);
                grid->addWidget(bar, 3, 0, 1, 2);
            }
            dlg->setContent(content, 500);
            // The submit closure can outlive these fields, so it holds guarded pointers and reads
            // a vanished field as empty.
            QPointer<DialogTextField> pf(proxy), uf(user), wf(pass);
            auto cancel = [close] { close(false); };
            auto submit = [st, setState, close, pf, uf, wf]() {
                // A second Enter or click during the check must not start a second store.
                if (st->inProgress)
                    return;
                // The fields are read before setState(), since the next build takes its texts from
                // the state. Spaces at both ends are removed, in the password too.
                st->proxy = pf ? pf->text().trimmed() : QString();
                st->user = uf ? uf->text().trimmed() : QString();
                st->pass = wf ? wf->text().trimmed() : QString();
                st->error.clear();
                st->inProgress = true;
                setState();
                // The lambda captures nothing and takes its data as parameters by value. Those are
                // copied into the coroutine frame, while captures would live in this temporary
                // lambda and be gone after the first suspension.
                [](std::shared_ptr<State> st, std::function<void()> setState, OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
                    try {
                        // An empty proxy has no address to test and is stored directly.
                        if (!st->proxy.isEmpty()) {
                            const QString address = proxyTestAddress(st->proxy);
                            const QString raw = co_await bind().mainTestIfValidServer(address, false);
                            const QString err = translate(raw);
                            // An empty text means the address passed. Otherwise the message goes
                            // under the proxy field, and clearing inProgress opens the dialog for
                            // another attempt.
                            if (!err.isEmpty()) {
                                st->error = err;
                                st->inProgress = false;
                                setState();
                                co_return;
                            }
                        }
                        // The full text with its scheme is stored; the shortened address served
                        // the test alone.
                        co_await bind().mainSetSocks(st->proxy, st->user, st->pass);
                    } catch (const std::exception &e) {
                        // A failed store keeps the dialog open; the password is never logged.
                        qCWarning(lcSettings).noquote() << "Failed to set the proxy: " << e.what();
                        st->error = translate(QStringLiteral("Failed"));
                        st->inProgress = false;
                        setState();
                        co_return;
                    }
                    // Closures may still hold the state after the dialog closes, so the password
                    // is dropped from it first.
                    st->pass.clear();
                    close(true);
                }(st, setState, close);
            };
            QList<QWidget *> actions{dialogButton(QStringLiteral("Cancel"), cancel, DialogButtonOptions{QIcon(), true})};
            // With a fixed option there is neither an OK button nor a submit handler, so the
            // dialog can be read and cancelled but stores nothing.
            if (!fixed) {
                actions << dialogButton(QStringLiteral("OK"), submit);
                dlg->onSubmit = submit;
            }
            dlg->onCancel = cancel;
            dlg->setActions(actions);
            return dlg;
        });
}

_Network::_Network(QWidget *parent) : SettingsTab(parent)
{
    // If the question fails, the tab starts unlocked. This runs before the first build(), which
    // reads the flag.
    locked = networkOrElse([] { return bind().mainIsInstalled(); }, false);
}

// The lock is worked into the controls while they are built, so changing the flag has no visible
// effect without the rebuild.
void _Network::unlock()
{
    locked = false;
    rebuild();
}

QWidget *_Network::build()
{
    QPointer<_Network> self(this);
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 15);
    if (QWidget *bar = _lock(locked, QStringLiteral("Unlock Network Settings"), [self] {
            if (self)
                self->unlock();
        }))
        lay->addWidget(bar);
    // Null means there is nothing to show; the column then holds at most the lock bar and the
    // stretch.
    if (QWidget *card = network())
        lay->addWidget(preventMouseKeyBuilder(locked, card));
    lay->addStretch(1);
    return col;
}

QWidget *_Network::network()
{
    const bool hideServer = buildin("hide-server-settings") == QLatin1String("Y");
    const bool hideProxy = buildin("hide-proxy-settings") == QLatin1String("Y");
    const bool hideWebsocket = buildin("hide-websocket-settings") == QLatin1String("Y");
    // The two switches that depend on the server in use go as well when all three options are "Y".
    if (hideServer && hideProxy && hideWebsocket)
        return nullptr;
    QPointer<_Network> self(this);
    const bool isLocked = locked;
    // A store may finish after the tab has gone, hence the guarded pointer. Unlike the base class
    // method of the same name, this rebuilds at once, even while the tab has the focus.
    auto rebuildLater = [self] {
        if (self)
            self->rebuild();
    };
    // Makes a tile whose switch writes an option. With yesNo the plain strings "Y" and "N" are
    // read and written; without it the boolean option helpers do both, so reading and writing must
    // use the same form.
    auto switchWidget = [isLocked, rebuildLater](const QString &glyph, const QString &title, const QString &tooltip,
                                                 const QString &key, bool yesNo) -> QWidget * {
        auto *sw = new QCheckBox;
        sw->setObjectName(QStringLiteral("switch:") + key);
        sw->setChecked(yesNo ? mainOptionSync(key) == QLatin1String("Y") : mainGetBoolOptionSync(key));
        sw->setEnabled(!isLocked && !networkOrElse([&] { return isOptionFixed(key); }, false));
        // clicked comes from the user's action and not from setChecked(), so filling in the stored
        // value above does not write it back.
        QObject::connect(sw, &QCheckBox::clicked, sw, [key, yesNo, rebuildLater](bool on) {
            // Parameters again instead of captures: the rebuild can delete the switch, and its
            // handler with it, while this coroutine still needs the values.
            [](QString key, bool on, bool yesNo, std::function<void()> rebuildLater) -> QCoro::Task<void> {
                try {
                    if (yesNo)
                        co_await bind().mainSetOption(key, on ? QStringLiteral("Y") : QStringLiteral("N"));
                    else
                        co_await mainSetBoolOption(key, on);
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to set option " + key + ": " << e.what();
                }
                // Also after a failure: the switch shows what is stored.
                rebuildLater();
            }(key, on, yesNo, rebuildLater);
        });
        return new ListTile(glyph, title, {}, !isLocked, tooltip, sw);
    };
    QList<QWidget *> items;
    if (!hideServer)
        items << new ListTile(QStringLiteral("⛁"), QStringLiteral("ID/Relay Server"),
                              [rebuildLater] { settingdialogs::showServerSettings(rebuildLater); }, !isLocked, {}, nullptr);
    // Dividers stand between visible tiles. With the server hidden and the proxy shown, the order
    // is proxy, divider, WebSocket, with no line at the top.
    if (!hideServer && !hideProxy)
        items << divider();
    // The returned task may be dropped: a QCoro task starts at once and keeps itself going.
    if (!hideProxy)
        items << new ListTile(QStringLiteral("⇄"), QStringLiteral("Socks5/Http(s) Proxy"), [] { changeSocks5Proxy(); },
                              !isLocked, {}, nullptr);
    if (!hideWebsocket) {
        if (!hideServer || !hideProxy)
            items << divider();
        items << switchWidget(QStringLiteral("⇌"), QStringLiteral("Use WebSocket"),
                              tips({"websocket_tip", "server-oss-not-support-tip"}), QStringLiteral("allow-websocket"), false);
    }
    const bool outgoingOnly = networkOrElse([] { return bind().isOutgoingOnly(); }, false);
    // These switches appear when the answer arrives. The lambda keeps its own copies of what it
    // needs, because network() has returned by then.
    items << futureBuilder<bool>(bind().mainIsUsingPublicServer(), [switchWidget, outgoingOnly](const bool &pub) -> QWidget * {
        if (pub)
            return nullptr;
        auto *box = new QWidget;
        auto *bl = new QVBoxLayout(box);
        bl->setContentsMargins(0, 0, 0, 0);
        // This divider belongs to the box, so a public server leaves no stray line behind.
        bl->addWidget(divider());
        bl->addWidget(switchWidget(QStringLiteral("⚠"), QStringLiteral("Allow insecure TLS fallback"),
                                   tips({"allow-insecure-tls-fallback-tip"}), QStringLiteral("allow-insecure-tls-fallback"), false));
        if (!outgoingOnly) {
            bl->addWidget(divider());
            bl->addWidget(switchWidget(QStringLiteral("⊘"), QStringLiteral("Disable UDP"),
                                       tips({"disable-udp-tip", "server-oss-not-support-tip"}), QStringLiteral("disable-udp"), true));
        }
        return box;
    });
    return _Card(QStringLiteral("Network"), items);
}

} // namespace vm
