// The quick JSON reader against nlohmann's parser: for every text both give the same value (or
// the same refusal with the same error text), and the quick reader takes the texts it is meant
// for (long strings, escapes, UTF-8, integers at both ends of 64 bits) and gives up on the rest.
#include "utils/fast_json.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

class TstFastJson : public QObject {
    Q_OBJECT
private slots:
    void sameAsTheParser_data();
    void sameAsTheParser();
    void deepNestingIsRefused();
    void longStringsStayWhole();
};

void TstFastJson::sameAsTheParser_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("quick"); // the quick reader reads it itself
    // An event as the core sends it, the listing inside its "value".
    QTest::newRow("event with a listing") << QByteArray(R"({"name":"file_dir","value":"{\"id\":0,\"path\":\"/h\",\"entries\":[{\"name\":\"a b\",\"size\":3}]}","is_local":"false"})") << true;
    QTest::newRow("every short escape") << QByteArray(R"(["\"\\\/\b\f\n\r\t"])") << true;
    QTest::newRow("unicode escapes, both cases") << QByteArray(R"(["\u00e9\u00C9\u4e2d"])") << true;
    QTest::newRow("a surrogate pair") << QByteArray(R"(["\ud83d\ude00"])") << true;
    QTest::newRow("raw UTF-8 of every length") << QByteArray("[\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"]") << true;
    QTest::newRow("integers at the edges")
        << QByteArray("[0,-0,9223372036854775807,-9223372036854775808,18446744073709551615]") << true;
    QTest::newRow("literals and spaces") << QByteArray(" \t\r\n{ \"a\" : [ true , false , null ] , \"b\" : { } , \"c\" : [ ] } \n") << true;
    QTest::newRow("a repeated key: first place, last value") << QByteArray(R"({"a":1,"b":2,"a":3})") << true;
    QTest::newRow("a bare value") << QByteArray("\"x\"") << true;
    // Left to the parser: its value or its error stands.
    QTest::newRow("a float") << QByteArray(R"({"total_size":1.5e3})") << false;
    QTest::newRow("beyond 64 bits") << QByteArray("[18446744073709551616,-9223372036854775809]") << false;
    QTest::newRow("a lone high surrogate") << QByteArray(R"(["\ud83d"])") << false;
    QTest::newRow("a lone low surrogate") << QByteArray(R"(["\ude00"])") << false;
    QTest::newRow("a high surrogate and no low one") << QByteArray(R"(["\ud83d\u0041"])") << false;
    QTest::newRow("an overlong encoding") << QByteArray("[\"\xc0\xaf\"]") << false;
    QTest::newRow("an encoded surrogate") << QByteArray("[\"\xed\xa0\x80\"]") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("[\"\xf4\x90\x80\x80\"]") << false;
    QTest::newRow("a cut sequence") << QByteArray("[\"\xe4\xb8\"]") << false;
    QTest::newRow("a control character") << QByteArray("[\"a\nb\"]") << false;
    QTest::newRow("a NUL in a string") << QByteArray("[\"a\0b\"]", 7) << false;
    QTest::newRow("an unknown escape") << QByteArray(R"(["\x"])") << false;
    QTest::newRow("a short unicode escape") << QByteArray(R"(["\u12"])") << false;
    QTest::newRow("a leading zero") << QByteArray("[01]") << false;
    QTest::newRow("a plus sign") << QByteArray("[+1]") << false;
    QTest::newRow("a trailing comma") << QByteArray("[1,]") << false;
    QTest::newRow("a trailing comma in an object") << QByteArray(R"({"a":1,})") << false;
    QTest::newRow("a missing colon") << QByteArray(R"({"a" 1})") << false;
    QTest::newRow("a key that is no string") << QByteArray("{1:2}") << false;
    QTest::newRow("bytes after the value") << QByteArray("{} x") << false;
    QTest::newRow("two values") << QByteArray("1 2") << false;
    QTest::newRow("an unclosed string") << QByteArray("[\"abc") << false;
    QTest::newRow("an unclosed object") << QByteArray(R"({"a":1)") << false;
    QTest::newRow("a cut literal") << QByteArray("[tru]") << false;
    QTest::newRow("a literal run on") << QByteArray("[truex]") << false;
    QTest::newRow("nothing") << QByteArray("") << false;
    QTest::newRow("only spaces") << QByteArray("   ") << false;
    QTest::newRow("a byte-order mark") << QByteArray("\xef\xbb\xbf{}") << false;
    QTest::newRow("a comment") << QByteArray("[1/*x*/]") << false;
}

void TstFastJson::sameAsTheParser()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, quick);
    const std::string_view sv(text.constData(), size_t(text.size()));
    Json viaQuick;
    {
        nlohmann::detail::json_sax_dom_parser<Json> dom(viaQuick, true);
        QCOMPARE(vmjson::fastSaxParse(sv, dom), quick);
    }
    std::string expectedError, error;
    const Json expected = vmjson::parse<Json>(sv, &expectedError);
    const Json got = vmjson::fastParse<Json>(sv, &error);
    QCOMPARE(got.is_discarded(), expected.is_discarded());
    if (!expected.is_discarded()) {
        QCOMPARE(QByteArray::fromStdString(got.dump()), QByteArray::fromStdString(expected.dump()));
        // Number kinds too (CBOR tells unsigned from negative integers), and the order of keys.
        QCOMPARE(int(got.type()), int(expected.type()));
        QVERIFY(Json::to_cbor(got) == Json::to_cbor(expected));
    }
    QCOMPARE(QByteArray::fromStdString(error), QByteArray::fromStdString(expectedError));
    if (quick)
        QCOMPARE(QByteArray::fromStdString(viaQuick.dump()), QByteArray::fromStdString(expected.dump()));
}

void TstFastJson::deepNestingIsRefused()
{
    // Past the limit the quick reader stops (its recursion stays bounded) and the refusal is the
    // parser's, with its error text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Json v;
    nlohmann::detail::json_sax_dom_parser<Json> dom(v, true);
    QVERIFY(!vmjson::fastSaxParse(deep, dom));
    std::string error;
    QVERIFY(vmjson::fastParse<Json>(deep, &error).is_discarded());
    QCOMPARE(QByteArray::fromStdString(error), QByteArray::fromStdString(vmjson::depthError()));
    // At the limit it is read.
    const std::string atLimit = std::string(size_t(vmjson::maxDepth), '[') + std::string(size_t(vmjson::maxDepth), ']');
    Json w;
    nlohmann::detail::json_sax_dom_parser<Json> dom2(w, true);
    QVERIFY(vmjson::fastSaxParse(atLimit, dom2));
}

void TstFastJson::longStringsStayWhole()
{
    // A long string with escapes and UTF-8 spread through it, as a listing inside its event.
    std::string inner;
    for (int i = 0; i < 20000; ++i)
        inner += "{\"name\":\"f" + std::to_string(i) + (i % 7 ? "" : "\xc3\xa9") + "\",\"size\":" + std::to_string(i) + "},";
    const Json event = {{"name", "file_dir"}, {"value", inner}};
    const std::string text = event.dump();
    const Json got = vmjson::fastParse<Json>(text);
    QCOMPARE(got["value"].get<std::string>().size(), inner.size());
    QVERIFY(got["value"].get<std::string>() == inner);
    QVERIFY(got == Json::parse(text));
}

QTEST_APPLESS_MAIN(TstFastJson)
#include "tst_fast_json.moc"
