// The Account tab: sign in or out, and who is signed in.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/setting_dialog_entries.h"
#include "models/session/ffi.h"
#include "models/native_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vm {

namespace {
// Returns a box whose content is whatever builder makes, built again on each change of the user
// name, display name or avatar. A null result leaves the box empty. The user model must outlive
// the box, since the builders below hold it by reference.
QWidget *follow(UserModel &user, std::function<QWidget *()> builder)
{
    auto *box = new QWidget;
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    auto fill = [lay, builder] {
        while (QLayoutItem *it = lay->takeAt(0)) {
            if (QWidget *w = it->widget()) {
                // Deletion waits for the event loop, so the old widget is hidden first; otherwise
                // it could show beside its replacement. Deleting later also allows a change that
                // was set off from inside that widget.
                w->hide();
                w->deleteLater();
            }
            // takeAt() gives up ownership of the layout item, and deleting the item does not
            // delete its widget.
            delete it;
        }
        if (QWidget *w = builder())
            lay->addWidget(w);
    };
    fill();
    // The box is the context object of these connections, so they end with it and fill never runs
    // on a deleted layout.
    for (RxBase *s : {static_cast<RxBase *>(&user.userName), static_cast<RxBase *>(&user.displayName),
                      static_cast<RxBase *>(&user.avatar)})
        QObject::connect(s, &RxBase::changed, box, fill);
    return box;
}

QWidget *accountAction(UserModel &user)
{
    return follow(user, [&user]() -> QWidget * {
        // An empty user name means nobody is signed in, which decides between the two buttons.
        if (!user.userName.value().isEmpty())
            return _Button(ui::tr(QStringLiteral("Logout")) + QStringLiteral(" (") + user.accountLabelWithHandle() + QStringLiteral(")"),
                           [] { settingdialogs::logOutConfirmDialog(); });
        // A QCoro task starts running when it is called, so it needs no await here; its result is
        // dropped.
        return _Button(QStringLiteral("Login"), [] { settingdialogs::loginDialog(); });
    });
}

// Returns null when the address cannot be resolved, and the caller then leaves the picture out and
// still shows the names.
QWidget *buildUserAvatar(UserModel &user)
{
    QString resolved;
    try {
        resolved = bind().mainResolveAvatarUrl(user.avatar.value());
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to resolve the avatar: " << e.what();
        return nullptr;
    }
    return buildAvatarWidget(resolved, 44);
}

QWidget *useInfo(UserModel &user)
{
    return follow(user, [&user]() -> QWidget * {
        if (user.userName.value().isEmpty())
            return nullptr;
        auto *outer = new QWidget;
        auto *ol = new QHBoxLayout(outer);
        ol->setContentsMargins(15, 5, 0, 0);
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("userInfo"));
        // The selector names the frame because QLabel is a QFrame too: a bare QFrame rule would
        // also give the labels inside this background and rounding.
        box->setStyleSheet(QStringLiteral("QFrame#userInfo { background: %1; border-radius: 10px; }")
                               .arg(ui::css(MyTheme::current().dialogBackground)));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(10, 10, 10, 10);
        if (QWidget *avatar = buildUserAvatar(user))
            row->addWidget(avatar);
        row->addSpacing(12);
        auto *names = new QVBoxLayout;
        // Names come from the account server: plain text only, cut to one line.
        auto *name = plainLabel(user.displayNameOrUserName());
        name->setObjectName(QStringLiteral("displayName"));
        QFont f = name->font();
        f.setPixelSize(16);
        f.setWeight(QFont::DemiBold);
        name->setFont(f);
        auto *handle = plainLabel(QStringLiteral("@") + user.userName.value());
        handle->setObjectName(QStringLiteral("userHandle"));
        handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont hf = handle->font();
        hf.setPixelSize(13);
        handle->setFont(hf);
        for (QLabel *l : {name, handle}) {
            // The Ignored policy disregards the width the text asks for, so a long name is cut off
            // instead of widening the card.
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            l->setMinimumWidth(0);
            names->addWidget(l);
        }
        row->addLayout(names, 1);
        ol->addWidget(box, 1);
        return outer;
    });
}
} // namespace

_Account::_Account(QWidget *parent) : SettingsTab(parent) {}

QWidget *_Account::build()
{
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 15);
    UserModel &user = gFFI().userModel;
    // Both parts follow the model on their own, so signing in or out updates them without building
    // the tab again.
    lay->addWidget(_Card(QStringLiteral("Account"), {accountAction(user), useInfo(user)}));
    lay->addStretch(1);
    return col;
}

} // namespace vm
