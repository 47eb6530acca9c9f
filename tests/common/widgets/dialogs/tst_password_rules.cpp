// The checklist rules of the ID and password dialogs and the strength bars.
#include "common/widgets/dialogs/custom_password.h"
#include "common/widgets/dialogs/password_strength.h"
#include "models/native_model.h"
#include "utils/observable.h"
#include "utils/wait_for.h"

#include <QTest>

#include <memory>

using namespace vm;

// Each checklist rule is run against a table of values, the names the rules report are compared,
// and the strength indicator is driven by changing the password it watches. The rule table holds
// only short keys, which the test slot turns into rule objects before calling them through their
// common base. For the indicator no score is fixed: the estimator is asked for each sample, and
// the label and bar colours must match the band its answer falls into. The core has to be started
// first, since rule names pass through its translation.
class TestPasswordRules : public QObject {
    Q_OBJECT

private slots:
    // The rule names go through the core's translation, which the stand-in answers as given.
    void initTestCase() { vm::waitFor(platformFFI().init(QStringLiteral("main"))); }

    // The first column is a key, not a rule name: rules() maps it to an object. A new key needs
    // its own branch there, or the row ends up testing the lowercase rule.
    void rules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::newRow("length 5") << "len6-16" << "abcde" << false;
        QTest::newRow("length 6") << "len6-16" << "abcdef" << true;
        QTest::newRow("length 16") << "len6-16" << QString(16, 'x') << true;
        QTest::newRow("length 17") << "len6-16" << QString(17, 'x') << false;
        // One character outside the basic plane is two code units.
        QTest::newRow("length in code units") << "len6-16" << QString("abcd") + QString::fromUcs4(U"\U0001F600") << true;
        // The pattern .* matches an empty string, so the expected false pins that an empty value
        // fails whatever the pattern says.
        QTest::newRow("regex empty") << "any" << "" << false;
        QTest::newRow("starts with letter") << "letter" << "a12345" << true;
        QTest::newRow("starts with digit") << "letter" << "1abcde" << false;
        QTest::newRow("allowed") << "allowed" << "ab_c-9" << true;
        QTest::newRow("not allowed") << "allowed" << "ab c" << false;
        QTest::newRow("min 8 short") << "min8" << "aB3" << false;
        QTest::newRow("min 8") << "min8" << "abcdefgh" << true;
        QTest::newRow("digit") << "digit" << "aB3" << true;
        QTest::newRow("no digit") << "digit" << "aBc" << false;
        QTest::newRow("upper") << "upper" << "aB3" << true;
        QTest::newRow("no upper") << "upper" << "ab3" << false;
        QTest::newRow("lower") << "lower" << "aB3" << true;
        QTest::newRow("no lower") << "lower" << "AB3" << false;
        // A capital outside A to Z has to count, so the rule must go by Unicode case and not by an
        // ASCII range.
        QTest::newRow("upper non-latin") << "upper" << QString::fromUtf8("\u00c9") << true;
        // This letter is stored as two surrogates, neither of which has a case, so a check of
        // single code units would miss it. The rule has to look at whole code points.
        QTest::newRow("upper outside basic plane") << "upper" << QString::fromUcs4(U"\U00010400") << true;
        QTest::newRow("lower outside basic plane") << "lower" << QString::fromUcs4(U"\U00010428") << true;
        // These characters have no case at all. A test such as "equal to its own uppercase form"
        // would wrongly accept them.
        QTest::newRow("caseless letters") << "upper" << QString::fromUtf8("\u6f22\u5b57") << false;
    }
    void rules()
    {
        QFETCH(QString, rule);
        QFETCH(QString, value);
        QFETCH(bool, ok);
        // The final else takes whatever key the branches before it do not name, which in the
        // present table is "lower".
        std::unique_ptr<ValidationRule> r;
        if (rule == "len6-16")
            r = std::make_unique<LengthRangeValidationRule>(6, 16);
        else if (rule == "any")
            r = std::make_unique<RegexValidationRule>("any", QRegularExpression(".*"));
        else if (rule == "letter")
            r = std::make_unique<RegexValidationRule>("starts with a letter", QRegularExpression("^[a-zA-Z]"));
        else if (rule == "allowed")
            r = std::make_unique<RegexValidationRule>("allowed characters", QRegularExpression("^[\\w-]*$"));
        else if (rule == "min8")
            r = std::make_unique<MinCharactersValidationRule>(8);
        else if (rule == "digit")
            r = std::make_unique<DigitValidationRule>();
        else if (rule == "upper")
            r = std::make_unique<UppercaseValidationRule>();
        else
            r = std::make_unique<LowercaseValidationRule>();
        QCOMPARE(r->validate(value), ok);
    }

    // Rules with bounds build their name from the constructor arguments, so 6 and 16 give "length
    // 6 to 16", while the regex rule returns the name it was given.
    void names()
    {
        QCOMPARE(LengthRangeValidationRule(6, 16).name(), QString("length 6 to 16"));
        QCOMPARE(MinCharactersValidationRule(8).name(), QString("length>=8"));
        QCOMPARE(RegexValidationRule("starts with a letter", QRegularExpression("^a")).name(),
                 QString("starts with a letter"));
        QCOMPARE(DigitValidationRule().name(), QString("digit"));
        QCOMPARE(UppercaseValidationRule().name(), QString("uppercase"));
        QCOMPARE(LowercaseValidationRule().name(), QString("lowercase"));
    }

    // The indicator follows the password as it changes; grades by the estimate's thresholds.
    void indicator()
    {
        // Declared before the indicator, so it is destroyed after the widget that was built on it.
        Rx<QString> password;
        PasswordStrengthIndicator w(password);
        const QColor grey(Qt::lightGray), yellow(Qt::yellow), blue(Qt::blue), green(Qt::green);
        // No password is a state of its own: no label and three grey bars, not "Weak".
        QCOMPARE(w.label(), QString());
        QCOMPARE(w.barColors(), (QList<QColor>{grey, grey, grey}));

        const QStringList samples{"a", "password1", "Tr0ub4dor&3x", "correct horse battery staple zebra 91!"};
        QSet<QString> seen;
        for (const QString &p : samples) {
            // Nothing waits between this and the checks below, so the indicator has to update
            // within setValue.
            password.setValue(p);
            const double s = estimatePasswordStrength(p);
            QVERIFY(s >= 0.0 && s <= 1.0);
            // The bands are closed at the lower end: 0.33 is already Medium and 0.67 already
            // Strong. A score of 0.5, for example, gives two blue bars and a grey one.
            if (s < 0.33) {
                QCOMPARE(w.label(), QString("Weak"));
                QCOMPARE(w.barColors(), (QList<QColor>{yellow, grey, grey}));
            } else if (s < 0.67) {
                QCOMPARE(w.label(), QString("Medium"));
                QCOMPARE(w.barColors(), (QList<QColor>{blue, blue, grey}));
            } else {
                QCOMPARE(w.label(), QString("Strong"));
                QCOMPARE(w.barColors(), (QList<QColor>{green, green, green}));
            }
            seen << w.label();
        }
        // The samples span the scale: the estimator is really consulted.
        QVERIFY2(seen.contains("Weak") && seen.contains("Strong"), qPrintable(QStringList(seen.values()).join(',')));
        QVERIFY(estimatePasswordStrength("a") < estimatePasswordStrength("correct horse battery staple zebra 91!"));

        // Going back to empty has to undo the label and colours that the last sample left.
        password.setValue(QString());
        QCOMPARE(w.label(), QString());
        QCOMPARE(w.barColors(), (QList<QColor>{grey, grey, grey}));
    }
};

QTEST_MAIN(TestPasswordRules)
#include "tst_password_rules.moc"
