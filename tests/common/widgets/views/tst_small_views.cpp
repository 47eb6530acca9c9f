/*
 * Checks the small shared widgets and the rules behind them: the error banner, avatars, unread
 * badge, platform pictures, input guard, asynchronous builder and icon tint. Reactive values are
 * changed and the widget is inspected straight afterwards, while downloads and coroutines are
 * waited for through the event loop. Pictures are made in memory by pngBytes, and the painted
 * result is read back pixel by pixel through paintedAlone. The cases build their own widgets;
 * avatarDownloads also changes the global transfer timeout, which other avatar downloads in the
 * process would see.
 */
#include "common/widgets/views/small_views.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

using namespace vm;

namespace {
// PNG is lossless, so a case can compare a painted pixel with the exact colour given here.
QByteArray pngBytes(QSize size, QColor colour)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}
/// The widget's own painting over transparency (grab() would add the window background).
QImage paintedAlone(QWidget *w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill the checks for alpha 0 would read
    // leftovers.
    img.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the places the widget does not paint
    // transparent.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}
} // namespace

// The cases mostly ask isHidden and not isVisible: a child of a page that is not on screen is not
// visible, whatever its own setting is.
class TstSmallViews : public QObject {
    Q_OBJECT
private slots:
    void errorBanner()
    {
        Rx<QString> err(QStringLiteral("Wrong password"));
        Rx<bool> loading(true);
        int closes = 0;
        QWidget page;
        QWidget *banner = buildErrorBanner(&page, [&closes] { ++closes; }, &err, &loading);
        QVERIFY(banner->isHidden()); // loading: hidden
        // The banner follows the value at once, so no waiting is needed before the next check.
        loading.setValue(false);
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->findChild<QLabel *>("errorBannerText")->text(), QStringLiteral("Wrong password"));
        banner->findChild<QToolButton *>("errorBannerClose")->click();
        QCOMPARE(closes, 1);
        QCOMPARE(err.value(), QStringLiteral("Wrong password")); // closing does not clear the text
        // An empty text is enough to hide the banner even though loading is false: it needs both a
        // text and no loading to show.
        err.setValue(QString());
        QVERIFY(banner->isHidden());
    }

    void avatarSources_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<int>("kind");
        const QString png = QString::fromLatin1(pngBytes({4, 4}, Qt::red).toBase64());
        // Blanks alone count as no avatar, and the next row shows that blanks around a real one
        // are ignored.
        QTest::newRow("empty") << "   " << int(AvatarSource::Kind::none);
        QTest::newRow("data png") << " data:image/png;base64," + png + " " << int(AvatarSource::Kind::data);
        // The at sign is outside the base64 alphabet, so the right prefix does not help a payload
        // that cannot be decoded.
        QTest::newRow("data invalid base64") << "data:image/png;base64,@@@" << int(AvatarSource::Kind::none);
        QTest::newRow("data without comma") << "data:image/png;base64" << int(AvatarSource::Kind::none);
        QTest::newRow("https") << "https://cdn.example.com/a.png" << int(AvatarSource::Kind::url);
        QTest::newRow("http") << "http://cdn.example.com/a.png" << int(AvatarSource::Kind::url);
        // Of the URL schemes in this table, http and https are taken as addresses to load; ftp and
        // file give no source.
        QTest::newRow("ftp") << "ftp://cdn.example.com/a.png" << int(AvatarSource::Kind::none);
        QTest::newRow("file") << "file:///etc/passwd" << int(AvatarSource::Kind::none);
        QTest::newRow("plain text") << "hello" << int(AvatarSource::Kind::none);
    }
    void avatarSources()
    {
        QFETCH(QString, avatar);
        QFETCH(int, kind);
        QCOMPARE(int(parseAvatar(avatar).kind), kind);
    }

    void avatarWidget()
    {
        int fallbacks = 0;
        // Counts its calls, because the fallback must be built when it is needed and not in
        // advance.
        WidgetFactory fallback = [&fallbacks](QWidget *p) {
            ++fallbacks;
            auto *l = new QLabel("fallback", p);
            l->setObjectName("fallback");
            return l;
        };
        const QString png = "data:image/png;base64," + QString::fromLatin1(pngBytes({8, 4}, Qt::blue).toBase64());
        // With no third argument given, the picture is clipped to a circle, which the transparent
        // corner pixel below confirms.
        QScopedPointer<QWidget> pic(buildAvatarWidget(png, 32, std::nullopt, fallback));
        QCOMPARE(pic->objectName(), QStringLiteral("avatar"));
        QCOMPARE(pic->size(), QSize(32, 32));
        QCOMPARE(fallbacks, 0);
        const QImage drawn = paintedAlone(pic.data());
        QCOMPARE(drawn.pixelColor(16, 16), QColor(Qt::blue)); // covers the square
        QCOMPARE(drawn.pixelColor(0, 0).alpha(), 0);           // clipped to a circle

        // A data URL whose bytes are not a picture: the fallback.
        QScopedPointer<QWidget> broken(
            buildAvatarWidget("data:image/png;base64," + QString::fromLatin1(QByteArray("not a png").toBase64()), 32,
                              4.0, fallback));
        // The source parsed as data and failed only on decoding, so the fallback sits inside the
        // returned widget; findChild does not match the widget itself.
        QVERIFY(broken->findChild<QLabel *>("fallback"));
        QCOMPARE(fallbacks, 1);
        QScopedPointer<QWidget> other(buildAvatarWidget("ftp://x.example/a.png", 32, std::nullopt, fallback));
        // Here the text is no source at all, so the fallback is returned directly, without a
        // widget around it.
        QCOMPARE(other->objectName(), QStringLiteral("fallback"));
        // Without a source and without a fallback the result is null, which callers have to
        // expect.
        QCOMPARE(buildAvatarWidget("ftp://x.example/a.png", 32), nullptr);
    }

    void avatarDownloads_data()
    {
        QTest::addColumn<QString>("serve");
        QTest::addColumn<bool>("shown");
        QTest::newRow("picture") << "png" << true;
        // Announces 4,000,000,000 bytes but sends two.
        QTest::newRow("announces more than the cap") << "huge-length" << false;
        // This reply carries no length, so its size shows only by counting the bytes as they
        // arrive.
        QTest::newRow("sends without end") << "endless" << false;
        QTest::newRow("stalls after the header") << "stall" << false;
        QTest::newRow("not found") << "404" << false;
    }
    // A hostile or broken picture server: the download ends (fallback shown) without holding the
    // whole body, and a stalled one is given up.
    void avatarDownloads()
    {
        QFETCH(QString, serve);
        QFETCH(bool, shown);
        const int oldTimeout = avatarTransferTimeoutMs;
        // Short enough for the stalled row to end well within the 10 seconds allowed for the
        // fallback below.
        avatarTransferTimeoutMs = 400;
        // Declared before the server: its sockets, deleted with it, still report their end.
        qint64 sent = 0;
        bool peerClosed = false;
        QTimer pump;
        // Turns null when the socket is deleted, which the pump tests before each use.
        QPointer<QTcpSocket> client;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            client = server.nextPendingConnection();
            connect(client, &QTcpSocket::disconnected, this, [&] { peerClosed = true; });
            // The request's content is discarded; the row's name alone picks the reply.
            connect(client, &QTcpSocket::readyRead, this, [&, serve] {
                client->readAll();
                const QByteArray png = pngBytes({4, 4}, Qt::red);
                if (serve == "png")
                    client->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(png.size()) + "\r\n\r\n" + png);
                else if (serve == "404")
                    client->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                else if (serve == "huge-length")
                    client->write("HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\nxx");
                else if (serve == "stall")
                    client->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nxx");
                else { // endless: chunks as fast as they are taken
                    // Without a Content-Length, the body of an HTTP/1.1 reply like this one lasts
                    // until the connection closes.
                    client->write("HTTP/1.1 200 OK\r\n\r\n");
                    connect(&pump, &QTimer::timeout, this, [&] {
                        // The shift binds tighter than the comparison: a new chunk is queued while
                        // fewer than 4,194,304 bytes are waiting. This keeps the server's own
                        // buffer below 5 MiB when the client stops reading.
                        if (client && client->state() == QAbstractSocket::ConnectedState &&
                            client->bytesToWrite() < 4 << 20) {
                            client->write(QByteArray(1 << 20, 'x'));
                            // Counts what was queued, not what the client took, so the total also
                            // includes bytes still in the buffer.
                            sent += 1 << 20;
                        }
                    });
                    // A zero interval fires once per pass of the event loop, which leaves the
                    // client, running in the same thread, its turn between chunks.
                    pump.start(0);
                }
            });
        });
        int fallbacks = 0;
        WidgetFactory fallback = [&fallbacks](QWidget *p) {
            ++fallbacks;
            return new QLabel("fallback", p);
        };
        const QString url = QStringLiteral("http://127.0.0.1:%1/a.png").arg(server.serverPort());
        QScopedPointer<QWidget> pic(buildAvatarWidget(url, 32, std::nullopt, fallback));
        // The widget is returned before the download has finished; the picture or the fallback
        // comes later.
        QVERIFY(pic);
        if (shown) {
            QTRY_VERIFY(paintedAlone(pic.data()).pixelColor(16, 16) == QColor(Qt::red));
            QCOMPARE(fallbacks, 0);
        } else {
            // The count must be exactly 1: a download that fails must not build the fallback a
            // second time.
            QTRY_COMPARE_WITH_TIMEOUT(fallbacks, 1, 10000);
            // The 404 reply is complete, so its connection may properly stay open; the other
            // failing rows must be cut by the client.
            if (serve != "404")
                QTRY_VERIFY(peerClosed); // the download was cut, not left open
            // 64 MiB bounds what the server could hand over before the cut, which matters for the
            // endless row.
            QVERIFY(sent < 64 << 20);
        }
        pump.stop();
        // The timeout is a global, so the cases that run later need the old value back.
        avatarTransferTimeoutMs = oldTimeout;
    }

    void avatarDecodingIsBounded()
    {
        // A tiny file that claims an enormous picture is refused before allocating it.
        QImage big(20000, 1, QImage::Format_Mono);
        // The 20,000 pixels take one bit each, 2,500 bytes in memory, so the case itself stays
        // cheap while the width is far beyond an avatar's.
        big.fill(0);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        big.save(&buf, "PNG");
        QVERIFY(decodeAvatarImage(bytes).isNull());
        // The counterpart: an ordinary small picture passes, so the refusal above is not a general
        // failure to decode.
        QVERIFY(!decodeAvatarImage(pngBytes({3, 3}, Qt::green)).isNull());
        QVERIFY(decodeAvatarImage(QByteArray()).isNull());
    }

    void unreadBadge()
    {
        QWidget box;
        // No counter gives a hidden widget and not a null pointer, so the result can be used
        // without a check.
        auto *none = unreadMessageCountBuilder(nullptr, 16, 10, &box);
        QVERIFY(none->isHidden());
        Rx<int> count(0);
        // The cast is unchecked and relies on the builder returning an UnreadBadge when it gets a
        // counter.
        auto *badge = static_cast<UnreadBadge *>(unreadMessageCountBuilder(&count, 16, 10, &box));
        QVERIFY(badge->isHidden());
        count.setValue(3);
        QVERIFY(!badge->isHidden());
        QCOMPARE(badge->size(), QSize(16, 16));
        const QImage img = paintedAlone(badge);
        // Near the top of the circle and away from the middle, where the number would be painted
        // over the red.
        QCOMPARE(img.pixelColor(8, 2).red(), 255); // a red circle
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
        count.setValue(0);
        QVERIFY(badge->isHidden());
    }

    void platformImages_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("path");
        QTest::newRow("mac") << "Mac OS" << "assets/mac.svg";
        QTest::newRow("linux") << "Linux" << "assets/linux.svg";
        QTest::newRow("android") << "Android" << "assets/android.svg";
        QTest::newRow("windows") << "Windows" << "assets/win.svg";
        // A name that matches none of the known platforms gets the Windows picture.
        QTest::newRow("unknown") << "Plan 9" << "assets/win.svg";
        // The platform text does not become part of the path; it selects one of the fixed names,
        // so dots and slashes end in the fallback too.
        QTest::newRow("path-like") << "../../etc" << "assets/win.svg";
    }
    void platformImages()
    {
        QFETCH(QString, platform);
        QFETCH(QString, path);
        QCOMPARE(platformImagePath(platform), path);
        QScopedPointer<QWidget> w(getPlatformImage(platform, 24));
        QCOMPARE(w->size(), QSize(24, 24));
        auto *svg = qobject_cast<QSvgWidget *>(w.data());
        // Goes beyond the path: the asset has to be found and parsed as SVG.
        QVERIFY(svg && svg->renderer()->isValid());
        // An empty platform gives a plain widget that still takes up space, 50 x 50 when no size
        // is passed.
        QScopedPointer<QWidget> empty(getPlatformImage(QString()));
        QVERIFY(!qobject_cast<QSvgWidget *>(empty.data()));
        QCOMPARE(empty->size(), QSize(50, 50));
    }

    void canBeBlocked_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("blockable");
        // An explicit permission outranks the rest: "true" prevents blocking even in view mode,
        // and "false" in the next row allows it despite full mode.
        QTest::newRow("permission true") << "true" << "view" << false << false;
        QTest::newRow("permission false") << "false" << "full" << true << true;
        QTest::newRow("view") << "" << "view" << true << true;
        QTest::newRow("full") << "" << "full" << false << false;
        // With neither view nor full as the mode, the allow flag decides, inverted: allowed means
        // not blockable.
        QTest::newRow("custom, allowed") << "" << "custom" << true << false;
        QTest::newRow("custom, not allowed") << "" << "" << false << true;
    }
    void canBeBlocked()
    {
        QFETCH(QString, permission);
        QFETCH(QString, mode);
        QFETCH(bool, allow);
        QFETCH(bool, blockable);
        QCOMPARE(canBeBlockedBy(permission, mode, allow), blockable);
    }

    void preventMouseKey()
    {
        auto *child = new QWidget;
        auto *edit = new QLineEdit(child);
        auto *button = new QPushButton("b", child);
        child->resize(200, 100);
        button->move(100, 40);
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
        PreventMouseKey guard(false, child);
        guard.resize(200, 100);
        guard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&guard));
        edit->setFocus();
        // Confirms the starting point; without it, the check for lost focus below could pass for a
        // field that had no focus.
        QVERIFY(edit->hasFocus());
        guard.setBlocked(true);
        QVERIFY(!edit->hasFocus());
        // Clearing the focus once is not enough: without a focus policy the field cannot get it
        // back by a click or the Tab key.
        QCOMPARE(edit->focusPolicy(), Qt::NoFocus);
        const QPoint at = button->mapTo(&guard, button->rect().center());
        // Goes through the native window, so the guard has to catch the click on its way to the
        // button.
        QTest::mouseClick(guard.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(clicks, 0);
        guard.setBlocked(false);
        // StrongFocus is a line edit's usual policy, so unblocking must bring back what was there
        // before.
        QCOMPARE(edit->focusPolicy(), Qt::StrongFocus);
        QTest::mouseClick(guard.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(clicks, 1);
    }

    void futureBuilderShowsValueOrStaysEmpty()
    {
        auto ok = []() -> QCoro::Task<int> { co_return 7; };
        // The returned box is only a holder; the label built from the value is added as its child
        // once the task has finished.
        QScopedPointer<QWidget> box(futureBuilder<int>(ok(), [](const int &v) { return new QLabel(QString::number(v)); }));
        QTRY_VERIFY(box->findChild<QLabel *>());
        QCOMPARE(box->findChild<QLabel *>()->text(), QStringLiteral("7"));
        auto bad = []() -> QCoro::Task<int> {
            throw std::runtime_error("no value");
            // Not reached, but co_return makes this lambda a coroutine. Without it the exception
            // would leave the call itself instead of travelling inside the task.
            co_return 0;
        };
        QScopedPointer<QWidget> empty(futureBuilder<int>(bad(), [](const int &) { return new QLabel("x"); }));
        // Gives the failed task a chance to add a child before the box is checked for being empty.
        QCoreApplication::processEvents();
        QVERIFY(!empty->findChild<QLabel *>());
    }

    void hardDriveIconAndTint()
    {
        QCOMPARE(iconHardDrive().size(), QSize(200, 200));
        // No colour means no effect object at all, so an icon keeps its own colours.
        QVERIFY(!svgColor(std::nullopt).has_value());
        QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // One opaque pixel among transparent ones: the tint has to replace its colour and leave
        // the empty pixels empty.
        img.setPixelColor(1, 1, Qt::black);
        svgColor(QColor(Qt::green))->apply(img);
        QCOMPARE(img.pixelColor(1, 1), QColor(Qt::green));
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
    }
};

QTEST_MAIN(TstSmallViews)
#include "tst_small_views.moc"
