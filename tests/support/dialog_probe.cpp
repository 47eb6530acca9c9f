#include "support/dialog_probe.h"

#include "common/theme.h"
#include "models/native_model.h"
#include "support/e2e_support.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

namespace testsupport {

QWidget *shownNamed(QWidget *host, const QString &name) { return shownChild<QWidget>(host, name); }

QStringList toastTexts(QWidget *host)
{
    QStringList out;
    for (auto *l : host->findChildren<QLabel *>(QStringLiteral("vmToast")))
        if (l->isVisible())
            out << l->text();
    return out;
}

QStringList labelTexts(QWidget *w)
{
    QStringList out;
    if (!w)
        return out;
    for (auto *l : w->findChildren<QLabel *>())
        if (l->isVisible() && !l->text().isEmpty())
            out << l->text();
    return out;
}

QList<nlohmann::ordered_json> callsTo(const QString &logPath, const char *fn)
{
    QList<nlohmann::ordered_json> out;
    for (const auto &e : readCallLog(logPath, fn))
        if (e.is_object() && e.value("fn", std::string()) == fn)
            out << (e.contains("args") ? e["args"] : nlohmann::ordered_json::object());
    return out;
}

QStringList callNames(const QString &logPath)
{
    QStringList out;
    for (const auto &e : readCallLog(logPath))
        if (e.is_object())
            out << QString::fromStdString(e.value("fn", std::string()));
    return out;
}

QString simctl(const QStringList &args)
{
    // A world read again may be another build of the core (incoming-only, say): the facts this
    // process kept of the build it started with are forgotten.
    if (args.value(0) == QLatin1String("reload"))
        vm::platformFFI().forgetBuildFacts();
    QProcess p;
    p.start(binDir() + QStringLiteral("/velmoran-simctl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORAN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Tests run without the program's style sheet; a picture should look as the program does.
    if (qApp->styleSheet().isEmpty())
        ::MyTheme::applyMode(::MyTheme::appliedMode() == ::ThemeMode::dark ? ::ThemeMode::dark : ::ThemeMode::light);
    if (w)
        w->window()->raise();
    QTest::qWait(400); // let the dialog settle and the focus request land
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    else if (w)
        w->window()->grab().save(file);
}

} // namespace testsupport
