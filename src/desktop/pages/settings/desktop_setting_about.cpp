// The About tab: version, build date and fingerprint, two links and the slogan.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace vm {

const char *const kPrivacyStatementUrl = "https://velmoran.com/privacy";
const char *const kWebsiteUrl = kMakerWebsite;

namespace {
struct AboutData {
    QString version, buildDate, fingerprint;
};

// The three calls are awaited one after another. If one throws, the whole task fails, so a caller
// gets either all three strings or none.
QCoro::Task<AboutData> fetchAbout()
{
    AboutData d;
    d.version = co_await bind().mainGetVersion();
    d.buildDate = co_await bind().mainGetBuildDate();
    d.fingerprint = co_await bind().mainGetFingerprint();
    co_return d;
}

QLabel *selectable(const QString &text)
{
    auto *l = plainLabel(text);
    // Lets the user copy the version or the fingerprint out of the window.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setWordWrap(true);
    l->setContentsMargins(15, 0, 0, 0);
    return l;
}

QLabel *link(const QString &label, const char *url)
{
    // The label is escaped because it lands in rich text; the address is not, so it must be a
    // constant without quotes. The two-argument arg() fills both places in one pass, so a "%1"
    // inside a translated label stays plain text.
    auto *l = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromLatin1(url), label.toHtmlEscaped()));
    l->setTextFormat(Qt::RichText);
    l->setContentsMargins(15, 0, 0, 0);
    l->setCursor(Qt::PointingHandCursor);
    // Only our own fixed https addresses are opened.
    const QUrl target(QString::fromLatin1(url));
    // The handler ignores the link text the signal carries and opens the address captured when the
    // label was made.
    QObject::connect(l, &QLabel::linkActivated, l, [target](const QString &) { QDesktopServices::openUrl(target); });
    return l;
}
} // namespace

_About::_About(QWidget *parent) : SettingsTab(parent) {}

QWidget *_About::build()
{
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 15);
    // The card is built from the finished AboutData, so its rows appear together and not one by
    // one.
    lay->addWidget(futureBuilder<AboutData>(fetchAbout(), [](const AboutData &d) -> QWidget * {
        auto *slogan = selectable(ui::tr(QStringLiteral("Slogan_tip")));
        slogan->setObjectName(QStringLiteral("slogan"));
        slogan->setStyleSheet(QStringLiteral("QLabel { background: #2196F3; color: white; font-weight: bold; padding: 10px; }"));
        auto *sloganRow = new QWidget;
        auto *sl = new QVBoxLayout(sloganRow);
        sl->setContentsMargins(15, 10, 0, 0);
        // Takes back the 15 pixel left margin set by selectable(): sloganRow already indents the
        // slogan, and the text would otherwise be indented a second time inside its blue
        // background.
        slogan->setContentsMargins(0, 0, 0, 0);
        sl->addWidget(slogan);
        return _Card(QStringLiteral("About Velmoran"),
                     {selectable(ui::tr(QStringLiteral("Version")) + QStringLiteral(": ") + d.version),
                      selectable(ui::tr(QStringLiteral("Build Date")) + QStringLiteral(": ") + d.buildDate),
                      selectable(ui::tr(QStringLiteral("Fingerprint")) + QStringLiteral(": ") + d.fingerprint),
                      link(ui::tr(QStringLiteral("Privacy Statement")), kPrivacyStatementUrl),
                      link(ui::tr(QStringLiteral("Website")), kWebsiteUrl), sloganRow});
    }));
    lay->addStretch(1);
    return col;
}

} // namespace vm
