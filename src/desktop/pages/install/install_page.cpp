/*
 * Builds the form where the user picks folder and shortcuts, then hands the choices to the native
 * side through `bind()`. The body's constructor reads the stored path and options first, because
 * they set the starting state of the controls it builds next. After that the path field and the
 * two check boxes hold the choices, and `install()` reads them back when it locks the form and
 * makes the call. The outer page shows the body as a single tab that can't be closed and registers
 * that tab's controller while it lives.
 */
#include "desktop/pages/install/install_page.h"

#include "common.h"
#include "common/theme.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/tabs/tabbar_widget.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/window_host.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcInstall, "velmoran.install")

namespace vm {

namespace {
const char *kLicenceUrl = "https://velmoran.example/privacy";

// A row that flips its check box when clicked anywhere, while enabled.
class OptionRow : public QWidget {
public:
    // `enabled` is borrowed and read at each click, so the flag must outlive the row and a change
    // to it needs no signal.
    OptionRow(QCheckBox *box, const QString &label, const bool *enabled, QWidget *parent)
        : QWidget(parent), _box(box), _enabled(enabled)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // Adding the box to this layout also makes the row its parent, whatever parent it was
        // created with.
        row->addWidget(box);
        row->addWidget(new QLabel(label, this), 1);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The flag is needed although the box itself gets disabled: a disabled check box lets the
        // mouse event through to its parent, so this row would still toggle it.
        if (e->button() == Qt::LeftButton && *_enabled)
            _box->toggle();
    }

private:
    QCheckBox *_box;
    const bool *_enabled;
};
} // namespace

QString installOptionsText(bool startMenu, bool desktopIcon, bool printer)
{
    // Each word brings its own leading space, so no separator logic is needed: start menu and
    // printer give " startmenu printer", and no choice gives an empty string.
    QString o;
    if (startMenu)
        o += QStringLiteral(" startmenu");
    if (desktopIcon)
        o += QStringLiteral(" desktopicon");
    if (printer)
        o += QStringLiteral(" printer");
    return o;
}

std::function<QString(QWidget *)> InstallPageBody::pickFolder = [](QWidget *parent) {
    return QFileDialog::getExistingDirectory(parent);
};
std::function<void()> InstallPageBody::closeWindow = [] {
    if (QWidget *w = WindowHost::instance().ownWindow())
        w->close();
    else
        QApplication::quit();
};

InstallPageBody::InstallPageBody(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("install"));
    QString path;
    Json options = Json::object();
    bool runWithoutHidden = false;
    // The three reads share one try, so a throw skips the later ones. If parsing the options
    // fails, the path is kept, the options stay an empty object and the flag stays false.
    try {
        path = bind().installInstallPath();
        options = vmjson::parse<Json>(bind().installInstallOptions().toStdString());
        runWithoutHidden = bind().installShowRunWithoutInstall();
    } catch (const std::exception &e) {
        qCWarning(lcInstall).noquote() << "Failed to read the installation choices: " + QString::fromUtf8(e.what());
    }
    // Gives nothing when the key is missing or its value isn't a JSON string, so a bare number 0
    // counts as absent and the caller's default applies.
    auto value = [&](const char *k) -> std::optional<QString> {
        if (options.is_object() && options.contains(k) && options[k].is_string())
            return QString::fromStdString(options[k].get<std::string>());
        return std::nullopt;
    };
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    auto *heading = new QLabel(translate(QStringLiteral("Installation")), this);
    QFont hf = heading->font();
    hf.setPointSizeF(hf.pointSizeF() * 1.6);
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(translate(QStringLiteral("Installation Path")) + QLatin1Char(':'), this));
    _path = new QLineEdit(path, this);
    _path->setObjectName(QStringLiteral("installPath"));
    _path->setReadOnly(true);
    pathRow->addWidget(_path, 1);
    auto *change = new QPushButton(QStringLiteral("📁 ") + translate(QStringLiteral("Change Path")), this);
    change->setObjectName(QStringLiteral("changePath"));
    connect(change, &QPushButton::clicked, this, [this] { selectInstallPath(); });
    pathRow->addWidget(change);
    col->addLayout(pathRow);
    _startMenu = new QCheckBox(this);
    _startMenu->setObjectName(QStringLiteral("startMenu"));
    // Only the exact text "0" unticks a shortcut; a missing entry becomes "1" and leaves it
    // ticked.
    _startMenu->setChecked(value("STARTMENUSHORTCUTS").value_or(QStringLiteral("1")) != QLatin1String("0"));
    _desktop = new QCheckBox(this);
    _desktop->setObjectName(QStringLiteral("desktopIcon"));
    _desktop->setChecked(value("DESKTOPSHORTCUTS").value_or(QStringLiteral("1")) != QLatin1String("0"));
    // The printer choice works the other way round: only "1" turns it on. It has no row on the
    // form, so the stored value goes unchanged into the install call.
    _printer = value("PRINTER").value_or(QString()) == QLatin1String("1");
    col->addWidget(new OptionRow(_startMenu, translate(QStringLiteral("Create start menu shortcuts")), &_enabled, this));
    col->addWidget(new OptionRow(_desktop, translate(QStringLiteral("Create desktop icon")), &_enabled, this));
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("agreementBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector by object name keeps the border off the labels inside the box, which would
    // otherwise inherit the rule. The colour is chosen once, when the form is built.
    box->setStyleSheet(QStringLiteral("#agreementBox { border: 1px solid %1; border-radius: 6px; }")
                           .arg(MyTheme::current().isDark ? QStringLiteral("#555555") : QStringLiteral("#D0D0D0")));
    auto *boxCol = new QVBoxLayout(box);
    auto *tip = new QLabel(QStringLiteral("ⓘ ") + translate(QStringLiteral("agreement_tip")), box);
    tip->setWordWrap(true);
    boxCol->addWidget(tip);
    // The translated text is escaped because the label renders it as rich text, where a stray "<"
    // or "&" would be read as markup.
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\">%2 ↗</a>")
                                .arg(QString::fromLatin1(kLicenceUrl), translate(QStringLiteral("End-user license agreement")).toHtmlEscaped()),
                            box);
    link->setObjectName(QStringLiteral("licenceLink"));
    link->setTextFormat(Qt::RichText);
    link->setToolTip(QString::fromLatin1(kLicenceUrl));
    link->setOpenExternalLinks(true);
    boxCol->addWidget(link);
    col->addWidget(box);
    col->addStretch(1);
    auto *bottom = new QHBoxLayout;
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("installProgress"));
    // An empty range makes the bar a moving busy indicator, since no percentage is tracked here.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->hide();
    bottom->addWidget(_progress, 1);
    bottom->addStretch(0);
    auto *cancel = new QPushButton(QStringLiteral("✕ ") + translate(QStringLiteral("Cancel")), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // `closeWindow` is looked up at the click, so a replacement assigned after the form was built
    // still takes effect.
    connect(cancel, &QPushButton::clicked, this, [] { closeWindow(); });
    auto *accept = new QPushButton(QStringLiteral("✓ ") + translate(QStringLiteral("Accept and Install")), this);
    accept->setObjectName(QStringLiteral("installButton"));
    accept->setDefault(true);
    connect(accept, &QPushButton::clicked, this, [this] { install(); });
    bottom->addWidget(cancel);
    bottom->addWidget(accept);
    // `setEnabledAll()` switches exactly the buttons in this list, so a new button must be added
    // here to be locked during installation.
    _buttons = {change, cancel, accept};
    // A failed read also leaves the flag false, so the button is then present.
    if (!runWithoutHidden) {
        auto *run = new QPushButton(QStringLiteral("🖥 ") + translate(QStringLiteral("Run without install")), this);
        run->setObjectName(QStringLiteral("runWithoutInstall"));
        connect(run, &QPushButton::clicked, this, [] { bind().installRunWithoutInstall(); });
        bottom->addWidget(run);
        _buttons << run;
    }
    col->addLayout(bottom);
}

QString InstallPageBody::path() const { return _path->text(); }

void InstallPageBody::setEnabledAll(bool on)
{
    // Set along with the widgets because the option rows look at this flag, not at the state of
    // their check boxes.
    _enabled = on;
    for (auto *b : _buttons)
        b->setEnabled(on);
    _startMenu->setEnabled(on);
    _desktop->setEnabled(on);
}

void InstallPageBody::selectInstallPath()
{
    const QString folder = pickFolder(this);
    if (folder.isEmpty())
        return;
    QPointer<InstallPageBody> self(this);
    // Folder and guarded pointer are passed as parameters, not captured: parameters are copied
    // into the coroutine, while captures would die with the temporary lambda at the first
    // suspension. The page may be gone when the name arrives, hence the check before the field is
    // touched.
    [](QPointer<InstallPageBody> self, QString folder) -> QCoro::Task<void> {
        QString app;
        try {
            app = co_await bind().mainGetAppName();
        } catch (const std::exception &e) {
            qCWarning(lcInstall).noquote() << "Failed to read the app name: " + QString::fromUtf8(e.what());
            co_return;
        }
        if (self)
            self->_path->setText(QDir::cleanPath(folder + QLatin1Char('/') + app));
    }(self, folder);
}

void InstallPageBody::install()
{
    // Makes a second call do nothing once the first has locked the form.
    if (!_enabled)
        return;
    setEnabledAll(false);
    _progress->show();
    bind().installInstallMe(installOptionsText(_startMenu->isChecked(), _desktop->isChecked(), _printer), _path->text());
}

InstallPage::InstallPage(QWidget *parent) : QWidget(parent)
{
    _controller = std::make_shared<DesktopTabController>(DesktopTabType::install);
    Registry::put<DesktopTabController>(_controller);
    TabInfo t;
    t.key = QStringLiteral("install");
    t.label = QStringLiteral("install");
    t.closable = false;
    t.page = new InstallPageBody;
    _controller->add(t);
    DesktopTabOptions opts;
    opts.showTitle = true;
    // An `FFI` registered without an id is closed first, and the answer waits for that to finish;
    // with none registered it is true at once.
    opts.onWindowCloseButton = []() -> QCoro::Task<bool> {
        if (auto global = Registry::tryFind<FFI>())
            co_await global->close();
        co_return true;
    };
    auto *lay = new QVBoxLayout(this);
    const int border = int(stateGlobal().windowBorderWidth.value());
    lay->setContentsMargins(border, border, border, border);
    lay->addWidget(new DesktopTab(_controller.get(), opts, {}, this));
}

InstallPage::~InstallPage()
{
    // The entry is removed only if it is still this page's controller, so one registered later by
    // another page stays in place.
    if (Registry::tryFind<DesktopTabController>() == _controller)
        Registry::remove<DesktopTabController>();
}

} // namespace vm
