// The HTTP client is a module loaded on the first request. Without it a request fails with the
// reason, on the direct road and for an avatar, and nothing waits for ever or crashes.
#include "common/widgets/views/small_views.h"
#include "models/native_model.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/http_transfer.h"
#include "utils/wait_for.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace vm;

// Points the module folder at an empty temporary directory before any request is made, then drives
// two callers into the same load failure. One awaits a GET and reads the text of the exception;
// the other builds an avatar widget and polls until its fallback builder has run. The directory is
// a member, so it stays in place through both.
class TstHttpTransfer : public QObject {
    Q_OBJECT
    QTemporaryDir empty;

private slots:
    void initTestCase()
    {
        QVERIFY(empty.isValid());
        httpModuleFolder = empty.path();
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // "N" selects the direct road; an empty value would send requests through the core.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("enable-fluxen-http-on-krune"), QStringLiteral("N")));
    }

    void missingModuleFailsTheRequest()
    {
        QString failure;
        try {
            const HttpReply r = vm::waitFor(http::get(QUrl(QStringLiteral("http://127.0.0.1:9/api/ab"))));
            failure = QStringLiteral("a reply with status %1").arg(r.statusCode);
        } catch (const HttpError &e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.startsWith(QLatin1String("The network module could not be loaded: ")), qPrintable(failure));
        // The folder in the text proves that the lookup went to the empty directory.
        QVERIFY2(failure.contains(empty.path()), qPrintable(failure));
    }

    void missingModuleShowsTheAvatarFallback()
    {
        bool fellBack = false;
        QScopedPointer<QWidget> pic(buildAvatarWidget(QStringLiteral("http://127.0.0.1:9/a.png"), 32, std::nullopt,
                                                      [&](QWidget *parent) {
                                                          fellBack = true;
                                                          return new QLabel(QStringLiteral("A"), parent);
                                                      }));
        QVERIFY(pic);
        // Polled, because the fallback may run only after the builder has returned.
        QTRY_VERIFY(fellBack);
    }
};

QTEST_MAIN(TstHttpTransfer)
#include "tst_http_transfer.moc"
