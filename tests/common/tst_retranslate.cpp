// A language change translates again what the program put on screen, and leaves alone what a
// person typed or what was never a translation.
#include "common.h"
#include "common/widgets/views/ui_support.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace vm;

// Builds a small window in French, switches to German and back, and checks each text after the
// switch. Some texts hold the word "Settings" on purpose: it is a known source text, so a careless
// search and replace would change it where it must stay.
class TstRetranslate : public QObject {
    Q_OBJECT
private slots:
    // The override refers to a local variable of the test that set it, so it has to be dropped
    // once that test ends, even after a failed check.
    void cleanup() { vm::testing::setTranslateOverride({}); }

    void languageChangeReachesEveryText()
    {
        const QHash<QString, QString> french{{"Settings", "Paramètres"}, {"Connect", "Se connecter"},
                                             {"Enter Remote ID", "Saisir l'ID distant"}, {"Copy", "Copier"},
                                             {"Display", "Affichage"}, {"Close", "Fermer"}, {"Incoming", "Entrant"},
                                             {"Logout", "Déconnexion"}};
        const QHash<QString, QString> german{{"Settings", "Einstellungen"}, {"Connect", "Verbinden"},
                                             {"Enter Remote ID", "Entfernte ID eingeben"}, {"Copy", "Kopieren"},
                                             {"Display", "Anzeige"}, {"Close", "Schließen"}, {"Incoming", "Eingehend"},
                                             {"Logout", "Abmelden"}};
        const QHash<QString, QString> *lang = &french;
        // The pointer is captured by reference, so assigning lang is enough to change the language
        // without setting the override again. A text missing from the table comes back as it is.
        vm::testing::setTranslateOverride([&lang](const QString &t) { return lang->value(t, t); });

        QWidget root;
        auto *col = new QVBoxLayout(&root);
        auto *label = new QLabel(ui::tr("Settings"));
        auto *button = new QPushButton(ui::tr("Connect"));
        button->setToolTip(ui::tr("Copy"));
        auto *field = new QLineEdit;
        field->setPlaceholderText(ui::tr("Enter Remote ID"));
        auto *typed = new QLineEdit(QStringLiteral("Settings")); // what a person typed
        auto *group = new QGroupBox(ui::tr("Display"));
        auto *peerName = new QLabel(QStringLiteral("office-pc")); // never a translation
        // Composed: a translation with a tail of ours (a folder, an account) kept as it is.
        auto *row = new QLabel(ui::tr("Incoming") + QStringLiteral(": /home/ann (Settings)"));
        auto *logout = new QPushButton(ui::tr("Logout") + QStringLiteral(" (Settings: ann)"));
        auto *odd = new QLabel(QStringLiteral("office-pc: Settings")); // its head was never a translation
        // An action is not a child in the layout; adding it to the root is what also puts it among
        // the root's actions.
        auto *action = new QAction(ui::tr("Close"), &root);
        root.addAction(action);
        // The casts give the list a single element type, without which the loop would not compile.
        // Adding to the layout makes each widget a child of root, so root owns it and the walk
        // from root can reach it.
        for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(button), static_cast<QWidget *>(field),
                           static_cast<QWidget *>(typed), static_cast<QWidget *>(group), static_cast<QWidget *>(peerName),
                           static_cast<QWidget *>(row), static_cast<QWidget *>(logout), static_cast<QWidget *>(odd)})
            col->addWidget(w);
        QCOMPARE(label->text(), QStringLiteral("Paramètres"));

        // This only changes the lookup; the texts already on screen stay French until retranslate
        // runs.
        lang = &german;
        ui::retranslate(&root);
        QCOMPARE(label->text(), QStringLiteral("Einstellungen"));
        QCOMPARE(button->text(), QStringLiteral("Verbinden"));
        QCOMPARE(button->toolTip(), QStringLiteral("Kopieren"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Entfernte ID eingeben"));
        QCOMPARE(group->title(), QStringLiteral("Anzeige"));
        QCOMPARE(action->text(), QStringLiteral("Schließen"));
        // While French was active, "Settings" was shown as "Paramètres", so this field's text was
        // not a translation, though it equals a source text.
        QCOMPARE(typed->text(), QStringLiteral("Settings"));
        QCOMPARE(peerName->text(), QStringLiteral("office-pc"));
        // Only the head changes, from "Entrant" to "Eingehend"; the "Settings" in the tail is left
        // alone.
        QCOMPARE(row->text(), QStringLiteral("Eingehend: /home/ann (Settings)"));
        QCOMPARE(logout->text(), QStringLiteral("Abmelden (Settings: ann)"));
        QCOMPARE(odd->text(), QStringLiteral("office-pc: Settings"));

        // And back: each change starts from the source text, not from the last translation.
        lang = &french;
        ui::retranslate(&root);
        // Looking up "Einstellungen" in the French table would find nothing and return it
        // unchanged, so this passes only if the source "Settings" was remembered.
        QCOMPARE(label->text(), QStringLiteral("Paramètres"));
        QCOMPARE(button->toolTip(), QStringLiteral("Copier"));
    }
};

// Creates the application object that the widgets above need before they can be built, then runs
// the test slots.
QTEST_MAIN(TstRetranslate)
#include "tst_retranslate.moc"
