/*
 * Checks how numeric peer IDs are grouped in threes for display, and how text, caret and selection
 * behave when the text changes. The table rows feed one comparison of the formatter alone, while
 * the other tests drive the controllers, the edit update and a real line edit.
 */
#include "common/formatter/id_formatter.h"

#include <QLineEdit>
#include <QTest>

using namespace vm;

class TestIdFormatter : public QObject {
    Q_OBJECT
private slots:
    void formatID_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("nine digits") << "123456789" << "123 456 789";
        QTest::newRow("ten digits") << "1234567890" << "1 234 567 890";
        // Old spaces are dropped before grouping from the right, so "12 34" becomes 1234 and then
        // "1 234".
        QTest::newRow("spaces regrouped") << "12 34" << "1 234";
        QTest::newRow("three digits") << "123" << "123";
        QTest::newRow("relay suffix") << "123456789/r" << "123 456 789/r";
        QTest::newRow("backslash r suffix") << "123456789\\r" << "123 456 789\\r";
        QTest::newRow("letters unchanged") << "ab c12" << "ab c12";
        // This value is above the signed 64-bit maximum of about 9.22e18, and comes back
        // ungrouped.
        QTest::newRow("twenty digits overflow") << "12345678901234567890" << "12345678901234567890";
        QTest::newRow("empty") << "" << "";
    }
    void formatID()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(vm::formatID(in), out);
    }

    void controllerId()
    {
        IDTextEditingController c;
        c.setId(QStringLiteral("123456789"));
        QCOMPARE(c.text(), QStringLiteral("123 456 789"));
        QCOMPARE(c.id(), QStringLiteral("123456789"));
    }

    void typingKeepsCaretAtEnd()
    {
        QLineEdit edit;
        IDTextInputFormatter::attach(&edit);
        edit.show();
        QTest::keyClicks(&edit, QStringLiteral("1234567"));
        QCOMPARE(edit.text(), QStringLiteral("1 234 567"));
        // Seven typed digits gain two spaces, so the caret must end at 9, not 7.
        QCOMPARE(edit.cursorPosition(), int(edit.text().size()));
    }

    void editUpdateEmptyAndUnchanged()
    {
        TextEditingValue old{QStringLiteral("123"), 3, 3};
        TextEditingValue empty{QString(), 0, 0};
        QCOMPARE(IDTextInputFormatter::formatEditUpdate(old, empty).text, QString());
        QCOMPARE(IDTextInputFormatter::formatEditUpdate(old, old), old);
    }

    void preserveSelection()
    {
        TextEditingController c(QStringLiteral("abc"));
        c.setValue({QStringLiteral("abc"), 0, 2});
        updateTextAndPreserveSelection(c, QStringLiteral("wxyz"));
        QCOMPARE(c.value().selectionBase, 0);
        // The selection 0 to 2 stretches to the new text's end, 4.
        QCOMPARE(c.value().selectionExtent, 4);
        c.setValue({QStringLiteral("wxyz"), 4, 4});
        updateTextAndPreserveSelection(c, QStringLiteral("q"));
        // A collapsed caret at 4 lies beyond "q", and the base becomes -1.
        QCOMPARE(c.value().selectionBase, -1);
    }
};

QTEST_MAIN(TestIdFormatter)
#include "tst_id_formatter.moc"
