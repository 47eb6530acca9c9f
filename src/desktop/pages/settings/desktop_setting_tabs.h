// The tab pages of the settings page, one file each beside desktop_setting_page.cpp.
#pragma once

#include "desktop/pages/settings/desktop_setting_page.h"

#include <QStringList>

namespace vm {

/// The page of `key`.
QWidget *makeSettingsTab(SettingsTabKey key);

class _General : public SettingsTab {
    Q_OBJECT
public:
    explicit _General(QWidget *parent = nullptr);
    /// The row "Show on the minimized toolbar", when shown.
    QWidget *minToolbarRow() const { return _minToolbarRow; }

protected:
    QWidget *build() override;

private:
    QWidget *service();
    QWidget *theme();
    QWidget *language();
    QWidget *hwcodec();
    QWidget *audio();
    QWidget *record();
    QWidget *wallpaper();
    QWidget *other();

    std::shared_ptr<Rx<bool>> _serviceStop;
    Rx<bool> _serviceButtonEnabled{true};
    QPointer<QWidget> _minToolbarRow;
    bool _scrollToMinToolbar = false;
};

class _Safety : public SettingsTab {
    Q_OBJECT
public:
    explicit _Safety(QWidget *parent = nullptr);
    bool locked = true;
    void unlock();

protected:
    QWidget *build() override;

private:
    QWidget *permissions();
    QWidget *password();
    QWidget *tfa();
    QWidget *changeId();
    QWidget *more();
    QWidget *shareRdp(bool enabled);
    QList<QWidget *> directIp(bool enabled);
    QWidget *whitelist(bool enabled);
    QList<QWidget *> autoDisconnect(bool enabled);
    QWidget *unlockPin(bool enabled);
    QList<QWidget *> valueRow(const QString &switchKey, const QString &valueKey, const QString &label, const QString &hint,
                              bool enabled);
};

class _Network : public SettingsTab {
    Q_OBJECT
public:
    explicit _Network(QWidget *parent = nullptr);
    bool locked = true;
    void unlock();

protected:
    QWidget *build() override;

private:
    QWidget *network();
};

class _Display : public SettingsTab {
    Q_OBJECT
public:
    explicit _Display(QWidget *parent = nullptr);
    /// The on/off defaults: (label, user-default key), in order.
    static QList<QPair<QString, QString>> otherDefaultSettings();
    /// What turning an on/off default off stores.
    static QString offValue(const QString &key, bool customClient);
    /// The codecs offered after the four base ones, from the core's JSON text.
    static QStringList hwCodecs(const QString &supported);

protected:
    QWidget *build() override;

private:
    QWidget *radioCard(const QString &title, const QString &key, const QList<QPair<QString, QString>> &choices,
                       QWidget *below = nullptr);
    QWidget *viewStyle();
    QWidget *scrollStyle();
    QWidget *imageQuality();
    QWidget *codec();
    QWidget *trackpadSpeed();
    QWidget *privacyModeImpl();
    QWidget *other();
    QWidget *otherRow(const QString &label, const QString &key);
    QWidget *customImageQualitySetting();
};

class _Account : public SettingsTab {
    Q_OBJECT
public:
    explicit _Account(QWidget *parent = nullptr);

protected:
    QWidget *build() override;
};

class _Printer : public SettingsTab {
    Q_OBJECT
public:
    explicit _Printer(QWidget *parent = nullptr);

protected:
    QWidget *build() override;

private:
    QWidget *outgoing();
    QWidget *incoming();
    QWidget *tipPrinterNotInstalled();
    void onRadioChanged(const QString &value);
};

class _About : public SettingsTab {
    Q_OBJECT
public:
    explicit _About(QWidget *parent = nullptr);

protected:
    QWidget *build() override;
};

/// The core's language list ([[code, name], ...]) as the drop-down's keys and names, "Default"
/// (stored as `defaultKey`) first; a repeated code keeps its place and takes the later name.
QPair<QStringList, QStringList> parseLangs(const QString &json, const QString &defaultKey, const QString &defaultName);
/// The core's privacy-mode implementations ([[key, label], ...]); none when unreadable.
std::optional<QList<QPair<QString, QString>>> parsePrivacyImpls(const QString &json);

/// The proxy dialog of the Network tab.
QString proxyTestAddress(const QString &proxy);
QCoro::Task<void> changeSocks5Proxy();

/// The addresses the About tab links to.
extern const char *const kPrivacyStatementUrl;
extern const char *const kWebsiteUrl;

} // namespace vm
