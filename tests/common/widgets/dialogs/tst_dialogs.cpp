// The in-window dialog manager (tags, results, dismissal, mask clicks, tag reuse), the dialog
// frame's keys and the toasts.
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/views/toast.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace vm;

namespace {
/// A dialog whose close functions the test keeps.
struct Probe {
    // Closes and views grow together, one entry for each dialog built, so index 0 is the dialog
    // shown first. The tests use closes[0] right after show(), which relies on show() running the
    // builder before it returns.
    QList<OverlayDialogManager::Close<int>> closes;
    // Guarded pointers: an entry turns null when its dialog is deleted, while the close function
    // at the same index stays callable.
    QList<QPointer<QWidget>> views;
    // The returned function captures this, so the Probe has to be alive whenever the manager runs
    // the builder.
    OverlayDialogManager::Builder<int> builder()
    {
        return [this](std::function<void()>, OverlayDialogManager::Close<int> close, QWidget *) -> QWidget * {
            closes << close;
            auto *dlg = new CustomAlertDialog;
            dlg->setContent(new QLabel("body"));
            dlg->setFixedSize(200, 100);
            views << dlg;
            return dlg;
        };
    }
};

DialogShowOptions tagged(const QString &tag)
{
    DialogShowOptions o;
    o.tag = tag;
    return o;
}

// The outer optional tells whether the wait has ended, the inner one what it ended with: still
// unset means waiting, set but holding an empty inner value means dismissed. The caller may drop
// the returned task, since a QCoro coroutine starts at once and runs on without it, but *result
// must outlive the wait.
QCoro::Task<void> awaitInto(QCoro::Task<std::optional<int>> shown, std::optional<std::optional<int>> *result)
{
    *result = co_await std::move(shown);
}

// Dialogs that are hidden but not yet deleted are still children of the host, so the visibility
// check keeps them out of the count.
int visibleDialogs(QWidget *host)
{
    int n = 0;
    for (auto *d : host->findChildren<CustomAlertDialog *>())
        n += d->isVisible() ? 1 : 0;
    return n;
}
} // namespace

class TstDialogs : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;

private slots:
    // Runs before each test function and each data row, so every case gets its own 640 by 480
    // window, already exposed before any dialog or click.
    void init()
    {
        host = new QWidget;
        host->resize(640, 480);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
    }
    // One row of dialogEndsWithItsOwner deletes the window itself and leaves host null, which
    // delete accepts. Clearing the global overlay keeps the next case from showing something in a
    // window that is gone.
    void cleanup()
    {
        delete host;
        setGlobalOverlay(nullptr);
    }

    void tagsResultsAndDismissal()
    {
        OverlayDialogManager m;
        m.setOverlayState(OverlayKeyState(host));
        Probe p;
        auto first = m.show<int>(p.builder());
        auto second = m.show<int>(p.builder());
        // Dialogs shown without a tag are numbered from "0" in the order of the calls.
        QVERIFY(m.existing("0") && m.existing("1"));
        // The loading dialog draws from the same numbering, hence "2" after the two dialogs above.
        QCOMPARE(m.showLoading("Waiting"), QStringLiteral("2"));
        QCOMPARE(visibleDialogs(host), 3);
        p.closes[0](7);
        QCOMPARE(QCoro::waitFor(std::move(first)), std::optional<int>(7));
        QVERIFY(!m.existing("0"));
        // Closing twice is harmless.
        p.closes[0](8);
        m.dismissAll();
        // An empty optional is how a dismissed dialog differs from one closed with a value, such
        // as the 7 above.
        QCOMPARE(QCoro::waitFor(std::move(second)), std::optional<int>());
        QVERIFY(!m.existing("1") && !m.existing("2"));
        // Deletions put off with deleteLater() normally wait for the event loop; this carries them
        // out now, before the dialogs are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(visibleDialogs(host), 0);
        m.dismissByTag("unknown");
    }

    // A dialog nobody answers ends as dismissed when its window or its manager goes, so whoever
    // awaits it goes on instead of waiting for ever; a late close of it is harmless.
    void dialogEndsWithItsOwner_data()
    {
        QTest::addColumn<QString>("goes");
        QTest::newRow("the window") << "window";
        QTest::newRow("the manager") << "manager";
    }
    void dialogEndsWithItsOwner()
    {
        QFETCH(QString, goes);
        auto m = std::make_unique<OverlayDialogManager>();
        m->setOverlayState(OverlayKeyState(host));
        Probe p;
        std::optional<std::optional<int>> result;
        // The task is dropped on purpose: only result shows when the wait is over.
        awaitInto(m->show<int>(p.builder(), tagged("t")), &result);
        // Gives the event loop time to run, so the check below shows a dialog that is really still
        // waiting and not one whose ending had no chance to arrive.
        QTest::qWait(50);
        QVERIFY(!result);
        if (goes == "window") {
            delete host;
            // Stops cleanup() from deleting the window a second time.
            host = nullptr;
        } else {
            m.reset();
        }
        // The awaiting coroutine may be resumed on a later turn of the event loop, so the result
        // is polled for up to a second.
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 1000);
        QCOMPARE(*result, std::optional<int>());
        // Each row checks the side that survived: the manager must have forgotten the tag, or the
        // window must have lost the dialog.
        if (m) {
            QVERIFY(!m->existing("t"));
        } else {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(visibleDialogs(host), 0);
        }
        // In the manager row this close function has outlived the manager, in the window row the
        // host window. Getting past the call without a crash is the check.
        p.closes[0](3);
    }

    void noOverlayFails()
    {
        OverlayDialogManager m;
        Probe p;
        QString error;
        bool done = false;
        // The task is taken by value so that it lives in the coroutine's frame, and the exception
        // comes out at co_await. The lambda holds the captures, so it must stay in scope until
        // done is set.
        auto catcher = [&](QCoro::Task<std::optional<int>> t) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            done = true;
        };
        auto c = catcher(m.show<int>(p.builder()));
        QTRY_VERIFY(done);
        QCOMPARE(error, OverlayDialogManager::noOverlayError());
        // No tag was consumed.
        setGlobalOverlay(host);
        (void)m.show<int>(p.builder());
        // This manager was never given an overlay of its own, so the global one set just above is
        // what lets the show succeed.
        QVERIFY(m.existing("0"));
        m.dismissAll();
    }

    void reusedTagKeepsTheNewerDialog()
    {
        OverlayDialogManager m;
        m.setOverlayState(OverlayKeyState(host));
        Probe p;
        // Both dialogs use the tag "t" and both stay on screen, but the tag can lead to only one
        // of them, and that has to be the newer.
        auto older = m.show<int>(p.builder(), tagged("t"));
        auto newer = m.show<int>(p.builder(), tagged("t"));
        QCOMPARE(visibleDialogs(host), 2);
        p.closes[0](1); // the older one goes; the newer stays registered
        QCOMPARE(QCoro::waitFor(std::move(older)), std::optional<int>(1));
        QVERIFY(m.existing("t"));
        // Reaches the newer dialog, which shows that closing the older one did not take the shared
        // tag away with it.
        m.dismissByTag("t");
        QCOMPARE(QCoro::waitFor(std::move(newer)), std::optional<int>());
        QVERIFY(!m.existing("t"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(visibleDialogs(host), 0);
    }

    void maskClicks_data()
    {
        QTest::addColumn<bool>("clickMaskDismiss");
        QTest::newRow("mask does not dismiss") << false;
        QTest::newRow("mask dismisses") << true;
    }
    void maskClicks()
    {
        QFETCH(bool, clickMaskDismiss);
        OverlayDialogManager m;
        m.setOverlayState(OverlayKeyState(host));
        Probe p;
        DialogShowOptions o;
        o.clickMaskDismiss = clickMaskDismiss;
        auto t = m.show<int>(p.builder(), o);
        QWidget *view = p.views[0];
        // The mask is the direct parent of the view the builder returned.
        QWidget *mask = view->parentWidget();
        // One turn of the event loop, so pending layout work is done before positions are read.
        QTest::qWait(0);
        // The click is sent to the mask itself at the place where the dialog's point (10, 10)
        // lies, so the mask has to tell by position that the dialog was hit.
        QTest::mouseClick(mask, Qt::LeftButton, {}, mask->mapFromGlobal(view->mapToGlobal(QPoint(10, 10))));
        QVERIFY(m.existing("0")); // a click on the dialog never closes it
        // A point right by the mask's corner, clear of the 200 by 100 dialog in the 640 by 480
        // window.
        QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(m.existing("0"), !clickMaskDismiss);
        if (clickMaskDismiss)
            QCOMPARE(QCoro::waitFor(std::move(t)), std::optional<int>());
        // In the row where the mask does not dismiss, the dialog is still open here and is ended
        // before the manager goes.
        m.dismissAll();
    }

    void enterEscapeAndTab()
    {
        CustomAlertDialog dlg;
        int submitted = 0, cancelled = 0, buttonPressed = 0;
        dlg.onSubmit = [&] { ++submitted; };
        dlg.onCancel = [&] { ++cancelled; };
        auto *edit = new QLineEdit;
        dlg.setContent(edit);
        auto *btn = dialogButton("OK", [&] { ++buttonPressed; });
        dlg.setActions({btn});
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        edit->setFocus();
        // The keys are sent to the field, not to the dialog, so this also shows that the dialog
        // gets them while a child has the focus.
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(cancelled, 1);
        QTest::keyClick(edit, Qt::Key_Return);
        // Return and the keypad's Enter are different key codes; both count, which makes two
        // submits.
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(submitted, 2);
        // After Tab, Enter goes to the focused control.
        QTest::keyClick(edit, Qt::Key_Tab);
        QVERIFY(dlg.tabUsed());
        QCOMPARE(QApplication::focusWidget(), btn);
        // The button takes this Enter: its own counter goes to 1 while submitted stays at 2.
        QTest::keyClick(btn, Qt::Key_Return);
        QCOMPARE(submitted, 2);
        QCOMPARE(buttonPressed, 1);
        // Tab back to the field: Enter there submits the dialog again.
        QTest::keyClick(btn, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(submitted, 3);
        QCOMPARE(buttonPressed, 1);
        // Without onSubmit Enter is not handled.
        CustomAlertDialog plain;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // A new event starts out accepted. Ignoring it first means it ends accepted only if the
        // dialog really took the key.
        press.ignore();
        QApplication::sendEvent(&plain, &press);
        QVERIFY(!press.isAccepted());
    }

    void toastsLiveThreeSecondsEach()
    {
        showToast("no overlay"); // nothing to show it in: nothing happens
        setGlobalOverlay(host);
        showToast("one");
        showToast("two");
        showToast("three");
        auto toasts = host->findChildren<QLabel *>("vmToast");
        // A new toast does not replace the earlier ones; all three are there at once.
        QCOMPARE(toasts.size(), 3);
        for (auto *t : toasts) {
            QVERIFY(t->isVisible());
            QVERIFY(t->testAttribute(Qt::WA_TransparentForMouseEvents));
            auto *timer = t->findChild<QTimer *>("vmToastTimer");
            QVERIFY(timer && timer->isActive() && timer->isSingleShot());
            QCOMPARE(timer->interval(), kToastDurationMs);
            // Centred, 0.8 of the way down.
            QVERIFY(qAbs(t->geometry().center().x() - host->width() / 2) <= 1);
            // In the 480 pixel high window the top edge must lie below 384.
            QVERIFY(t->geometry().top() > host->height() * 0.8);
        }
        // Fires the first toast's timer by hand instead of waiting for it. Each toast has its own
        // timer, so one goes and two of the three stay.
        QMetaObject::invokeMethod(toasts[0]->findChild<QTimer *>("vmToastTimer"), "timeout");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(host->findChildren<QLabel *>("vmToast").size(), 2);
    }
};

QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
