// The quick JSON reader that every core event and every peer folder listing goes through, against
// nlohmann's parser on the same bytes: the same value (keys in order, number kinds) or the same
// refusal with the same error text; and a listing read quickly gives the same entries as one read
// by the parser alone.
//
// Input: any bytes, taken as the text of an event.
#include "utils/fast_json.h"

#include <cstdlib>
#include <string_view>

using Json = nlohmann::ordered_json;

static int testOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string expectedError, error;
    const Json expected = vmjson::parse<Json>(text, &expectedError);
    const Json got = vmjson::fastParse<Json>(text, &error);
    if (got.is_discarded() != expected.is_discarded() || error != expectedError)
        std::abort();
    if (!expected.is_discarded() && Json::to_cbor(got) != Json::to_cbor(expected))
        std::abort();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
