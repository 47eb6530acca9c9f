// The window's own state record and the per-peer values its views share.
#include "models/peers/peer_shared_state.h"
#include "models/state_model.h"

#include <QTest>

using namespace vm;

// Checks the process-wide window state from stateGlobal() and the per-peer values kept in a
// registry under a tag. Both outlive a single test, so init puts the window state back before
// every test and row, and the peer tests use ids of their own and remove what they created.
// Full-screen requests to the window are caught by a replaced setter and kept as a text of 1s and
// 0s, which makes their number and order easy to compare.
class TestShellState : public QObject {
    Q_OBJECT

    QString _fullscreenRequests;

private slots:
    void init()
    {
        auto &s = stateGlobal();
        // Removed first, so that the resets below are not recorded as requests.
        s.windowFullscreenSetter = nullptr;
        // Must come before the reset of maximised, because changes to maximised are ignored while
        // full screen is on.
        s.setFullscreen(false);
        s.setMaximized(false);
        _fullscreenRequests.clear();
        // Adds one character for each request, so on and then off reads "10".
        s.windowFullscreenSetter = [this](int, bool on) { _fullscreenRequests += on ? '1' : '0'; };
    }

    // Steps: F/f full screen on/off, P full screen on without switching the window, M/m maximised.
    void chrome_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<double>("edge");
        QTest::addColumn<double>("tabBar");
        QTest::addColumn<QString>("requests");
        QTest::newRow("initial") << "" << false << false << 5.0 << 28.0 << "";
        QTest::newRow("full screen") << "F" << true << false << 0.0 << 0.0 << "1";
        // The second F changes nothing and so sends no second request.
        QTest::newRow("same value twice") << "FF" << true << false << 0.0 << 0.0 << "1";
        QTest::newRow("full screen and back") << "Ff" << false << false << 5.0 << 28.0 << "10";
        QTest::newRow("maximised") << "M" << false << true << 0.0 << 28.0 << "";
        QTest::newRow("maximised and back") << "Mm" << false << false << 5.0 << 28.0 << "";
        // M arrives during full screen and is dropped: after f the window is not maximised and the
        // edge is back at 5.
        QTest::newRow("maximise ignored in full screen") << "FMf" << false << false << 5.0 << 28.0 << "10";
        // Maximised was set before full screen and survives it, so the edge returns to 0 and not
        // to 5, while the tab bar is back at 28.
        QTest::newRow("leaving full screen while maximised") << "MFf" << false << true << 0.0 << 28.0 << "10";
        // The state and sizes change as with F, but the window is not asked to switch.
        QTest::newRow("state only") << "P" << true << false << 0.0 << 0.0 << "";
    }
    void chrome()
    {
        QFETCH(QString, steps);
        QFETCH(bool, fullscreen);
        QFETCH(bool, maximized);
        QFETCH(double, edge);
        QFETCH(double, tabBar);
        QFETCH(QString, requests);
        auto &s = stateGlobal();
        for (QChar c : steps) {
            switch (c.toLatin1()) {
            case 'F': s.setFullscreen(true); break;
            case 'f': s.setFullscreen(false); break;
            case 'P': s.setFullscreen(true, false); break;
            case 'M': s.setMaximized(true); break;
            case 'm': s.setMaximized(false); break;
            }
        }
        QCOMPARE(s.fullscreen.value(), fullscreen);
        QCOMPARE(s.showTabBar.value(), !fullscreen);
        QCOMPARE(s.isMaximized.value(), maximized);
        QCOMPARE(s.resizeEdgeSize.value(), edge);
        QCOMPARE(s.tabBarHeight(), tabBar);
        // Holds for every row: none of the steps gives the window a border.
        QCOMPARE(s.windowBorderWidth.value(), 0.0);
        QCOMPARE(_fullscreenRequests, requests);
    }

    // init has already left full screen off, so setting it off again must reach neither the
    // listeners nor the window.
    void unchangedFullscreenNotifiesNothing()
    {
        auto &s = stateGlobal();
        int changes = 0;
        // Declared after the counter, so it is destroyed before the counter that the callbacks
        // refer to.
        QObject watcher;
        s.fullscreen.onChanged(&watcher, [&](bool) { ++changes; });
        s.resizeEdgeSize.onChanged(&watcher, [&](double) { ++changes; });
        s.setFullscreen(false);
        QCOMPARE(changes, 0);
        QVERIFY(_fullscreenRequests.isEmpty());
    }

    void lastResolution()
    {
        auto &s = stateGlobal();
        QCOMPARE(s.getLastResolutionGroupValue("peer-r", 0), std::nullopt);
        s.setLastResolutionGroupValue("peer-r", 0, QString("1920x1080"));
        // Storing nullopt for group 1 reads back just like group 2, which was never stored.
        s.setLastResolutionGroupValue("peer-r", 1, std::nullopt);
        s.setLastResolutionGroupValue("peer-o", 0, QString("800x600"));
        QCOMPARE(s.getLastResolutionGroupValue("peer-r", 0), std::optional<QString>("1920x1080"));
        QCOMPARE(s.getLastResolutionGroupValue("peer-r", 1), std::nullopt);
        QCOMPARE(s.getLastResolutionGroupValue("peer-r", 2), std::nullopt);
        // Drops the groups of this one peer; the value of peer-o has to remain.
        s.resetLastResolutionGroupValues("peer-r");
        QCOMPARE(s.getLastResolutionGroupValue("peer-r", 0), std::nullopt);
        QCOMPARE(s.getLastResolutionGroupValue("peer-o", 0), std::optional<QString>("800x600"));
    }

    void windowsTarget_data()
    {
        QTest::addColumn<int>("build");
        QTest::addColumn<int>("target");
        // Most rows sit at a boundary: 6001 and 6002, 7600 and 7601, and 21999 and 22000 are
        // neighbours that fall on different sides.
        QTest::newRow("xp") << 6001 << int(WindowsTarget::xp);
        QTest::newRow("vista") << 6002 << int(WindowsTarget::vista);
        QTest::newRow("7600 is vista") << 7600 << int(WindowsTarget::vista);
        QTest::newRow("7601 is w7") << 7601 << int(WindowsTarget::w7);
        QTest::newRow("w8") << 9200 << int(WindowsTarget::w8);
        QTest::newRow("w8.1") << 9600 << int(WindowsTarget::w8_1);
        QTest::newRow("w10") << 10240 << int(WindowsTarget::w10);
        QTest::newRow("21999 is w10") << 21999 << int(WindowsTarget::w10);
        QTest::newRow("w11") << 22000 << int(WindowsTarget::w11);
    }
    void windowsTarget()
    {
        QFETCH(int, build);
        QFETCH(int, target);
        QCOMPARE(int(getWindowsTarget(build)), target);
    }

    // init again resets a family's value, but for the privacy-mode text; always one value per tag.
    void initAgainResets()
    {
        const QString id = "p-init";
        initSharedStates(id);
        // Each value is moved away from its default, so that the second init has something to
        // undo. The keyboard flag goes to false because its default is true.
        BlockInputState::find(id)->setValue(true);
        KeyboardEnabledState::find(id)->setValue(false);
        CurrentDisplayState::find(id)->setValue(2);
        UnreadChatCountState::find(id)->setValue(4);
        FingerprintState::find(id)->setValue("ab:cd");
        PeerBoolOption::find(id)->setValue(true);
        PrivacyModeState::find(id)->setValue("privacy_mode_impl_mag");
        // Kept to show that the second init resets the value in place: views that already hold the
        // pointer see the reset instead of being left with a stale object.
        const auto block = BlockInputState::find(id);
        initSharedStates(id);
        QCOMPARE(BlockInputState::find(id), block);
        QCOMPARE(BlockInputState::find(id)->value(), false);
        QCOMPARE(KeyboardEnabledState::find(id)->value(), true);
        QCOMPARE(CurrentDisplayState::find(id)->value(), 0);
        QCOMPARE(UnreadChatCountState::find(id)->value(), 0);
        QCOMPARE(FingerprintState::find(id)->value(), QString());
        QCOMPARE(PeerBoolOption::find(id)->value(), false);
        QCOMPARE(PrivacyModeState::find(id)->value(), QString("privacy_mode_impl_mag"));
        // The registry is shared by the whole process, so the peer's entries are taken out again.
        removeSharedStates(id);
    }

    // Keyed by value type and tag: the same peer's families do not collide, other peers are apart.
    void familiesAreSeparate()
    {
        initSharedStates("p-a");
        initSharedStates("p-b");
        // Only this one flag is changed; the peer's other bool values and the same flag of the
        // other peer must stay false, which shows that the tag keeps them apart.
        ShowRemoteCursorState::find("p-a")->setValue(true);
        QCOMPARE(ShowRemoteCursorLockState::find("p-a")->value(), false);
        QCOMPARE(RemoteCursorMovedState::find("p-a")->value(), false);
        QCOMPARE(ShowRemoteCursorState::find("p-b")->value(), false);
        // The tag joins a prefix for the family and the peer's id, so the id alone never decides
        // which value is found.
        QCOMPARE(PeerBoolOption::tag("p-a"), QString("peer_{zoom-cursor}_p-a"));
        QCOMPARE(PrivacyModeState::tag("p-a"), QString("privacy_mode_p-a"));
        removeSharedStates("p-a");
        removeSharedStates("p-b");
    }

    void removeLeavesNothing()
    {
        // Removing a peer that was never set up must pass without an exception, whereas find
        // throws RegistryNotFound for a missing entry.
        removeSharedStates("never-seen");
        initSharedStates("p-rm");
        removeSharedStates("p-rm");
        QVERIFY_THROWS_EXCEPTION(RegistryNotFound, BlockInputState::find("p-rm"));
        QVERIFY_THROWS_EXCEPTION(RegistryNotFound, PrivacyModeState::find("p-rm"));
    }

    void connectionType()
    {
        // The record becomes valid only when security, directness and stream type have all been
        // set; two of the three are not enough.
        auto t = ConnectionTypeState::init("p-ct");
        QVERIFY(!t->isValid());
        t->setSecure(true);
        t->setDirect(false);
        QVERIFY(!t->isValid());
        t->setStreamType("");
        QVERIFY(t->isValid());
        // The two texts are made to be joined: secure and not direct gives "secure_relay".
        QCOMPARE(t->secure.value() + t->direct.value(), QString("secure_relay"));
        // A second init keeps the filled record.
        QCOMPARE(ConnectionTypeState::init("p-ct"), t);
        QVERIFY(ConnectionTypeState::find("p-ct")->isValid());
        ConnectionTypeState::remove("p-ct");
        // After the removal init has to build a new record, which starts out invalid.
        QVERIFY(!ConnectionTypeState::init("p-ct")->isValid());
        ConnectionTypeState::remove("p-ct");
    }

    // Unlike the connection type, a repeated init resets this value: the 3 is replaced by the
    // starting value 1. It is a single count for the whole process, without a peer's tag.
    void remoteCount()
    {
        RemoteCountState::init()->setValue(3);
        QCOMPARE(RemoteCountState::init()->value(), 1);
        QCOMPARE(RemoteCountState::find()->value(), 1);
    }
};

QTEST_MAIN(TestShellState)
#include "tst_shell_state.moc"
