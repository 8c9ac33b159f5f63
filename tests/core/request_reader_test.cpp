/*
 * Checks how JSON bodies, query strings and path values become typed values, and which status a
 * refusal carries. The records below list their fields as wire names paired with member pointers,
 * and the reader templates work from those lists. Bodies go in through read_json_body, which also
 * checks the content type, or through read_json_text, which takes the bare text. Either way the
 * result holds the record or an error with a status and a text.
 */
#include <gtest/gtest.h>

#include "core/request_reader.hpp"

// Records of the tests' own, kept apart from the program's records of the same names.
namespace tapfold::server::reader_cases {
namespace {

// Nested in ItemInput to show that the rules for missing members and repeated keys hold below the
// top level too.
struct Approval {
    std::int64_t user_id = 0;
    std::string pin;
    static constexpr std::string_view record_name = "Approval";
    static constexpr auto fields = std::tuple{field("userId", &Approval::user_id), field("pin", &Approval::pin)};
};

// Mixes the kinds of member the reader tells apart. A plain field must be sent, an or_default
// field may be left out but not sent as null, and a std::optional field may be either left out or
// null.
struct ItemInput {
    std::int64_t category_id = 0;
    std::string name;
    double price = 0;
    std::optional<double> price_usd;
    std::int64_t sort = 0;
    // The initialiser is the default: a body without "active" yields true.
    bool active = true;
    std::vector<std::int64_t> modifier_ids;
    // Takes any JSON value unchecked and remembers whether the key was left out, sent as null or
    // sent with a value, so the type is judged later by whoever reads it.
    RawJson stock_location_id;
    std::optional<Approval> approval;
    static constexpr std::string_view record_name = "ItemInput";
    static constexpr auto fields = std::tuple{
        field("categoryId", &ItemInput::category_id),
        field("name", &ItemInput::name),
        field("price", &ItemInput::price),
        field("priceUsd", &ItemInput::price_usd),
        field("sort", &ItemInput::sort, or_default),
        field("active", &ItemInput::active, or_default),
        field("modifierIds", &ItemInput::modifier_ids, or_default),
        field("stockLocationId", &ItemInput::stock_location_id),
        field("approval", &ItemInput::approval),
    };
};

// With accepts_array the record may also come as an array, matched by position in the order of the
// fields tuple: [1.5, 2] gives x 1.5 and y 2. Reordering the tuple would change what such a body
// means.
struct PositionInput {
    double x = 0;
    double y = 0;
    static constexpr bool accepts_array = true;
    static constexpr auto fields = std::tuple{field("x", &PositionInput::x), field("y", &PositionInput::y)};
};

// Read from a query string: a missing "all" gives false, and the two optional members stay empty
// when their keys are missing.
struct FloorQuery {
    bool all = false;
    std::optional<std::int64_t> limit;
    std::optional<std::string> day;
    static constexpr bool in_query = true;
    static constexpr auto fields = std::tuple{
        field("all", &FloorQuery::all, or_default),
        field("limit", &FloorQuery::limit),
        field("day", &FloorQuery::day),
    };
};

HttpRequest json_request(std::string body, std::string content_type = "application/json") {
    HttpRequest r;
    r.method = "POST";
    r.body = std::move(body);
    // An empty content type leaves the header out altogether, which is how the "no content type"
    // case is made.
    if (!content_type.empty()) r.headers.push_back({"Content-Type", std::move(content_type)});
    return r;
}

// Folds success into 200 so that the table can compare a single number; the reader itself gives a
// status only with a refusal.
unsigned status_of(const HttpRequest& req) {
    auto r = read_json_body<ItemInput>(req);
    return r ? 200 : r.error().status;
}

TEST(RequestReader, BodiesAreReadOrRefusedWithTheirStatus) {
    // Just the three required members, so the cases built on it differ only in content type or in
    // what is appended.
    const std::string ok = R"({"categoryId":1,"name":"Beer","price":1500})";
    struct Case {
        std::string what;
        std::string body;
        std::string content_type;
        unsigned status;
    };
    // The statuses split by stage: 415 for the content type, 400 for text that doesn't parse or
    // nests too deep, 422 for sound JSON that doesn't fit the record. Integers are judged by how
    // they are written, so 1e3 is refused although its value is whole. The limits are those of
    // int64: 2^63-1 and -2^63 pass, and one step beyond either is refused.
    const std::vector<Case> cases = {
        {"minimal body", ok, "application/json", 200},
        {"charset parameter", ok, "application/json; charset=utf-8", 200},
        {"suffixed json type", ok, "application/vnd.api+json", 200},
        {"unknown keys are ignored", R"({"categoryId":1,"name":"B","price":1,"colour":"red","colour2":[1,{}]})", "application/json", 200},
        {"no content type", ok, "", 415},
        {"text content type", ok, "text/plain", 415},
        {"json-like but not json type", ok, "application/jsonx", 415},
        {"malformed", R"({"categoryId":1,)", "application/json", 400},
        {"empty body", "", "application/json", 400},
        {"trailing garbage", ok + "x", "application/json", 400},
        {"too deep", std::string(200, '[') + std::string(200, ']'), "application/json", 400},
        {"repeated key", R"({"categoryId":1,"name":"B","name":"C","price":1})", "application/json", 422},
        {"repeated key in nested object", R"({"categoryId":1,"name":"B","price":1,"approval":{"userId":1,"pin":"1","pin":"2"}})",
         "application/json", 422},
        {"missing required member", R"({"categoryId":1,"price":1})", "application/json", 422},
        {"null for required member", R"({"categoryId":1,"name":null,"price":1})", "application/json", 422},
        {"null for defaulted member", R"({"categoryId":1,"name":"B","price":1,"sort":null})", "application/json", 422},
        {"fraction for integer", R"({"categoryId":2.5,"name":"B","price":1})", "application/json", 422},
        {"exponent for integer", R"({"categoryId":1e3,"name":"B","price":1})", "application/json", 422},
        {"2^63 for integer", R"({"categoryId":9223372036854775808,"name":"B","price":1})", "application/json", 422},
        {"2^63-1 for integer", R"({"categoryId":9223372036854775807,"name":"B","price":1})", "application/json", 200},
        {"-2^63 for integer", R"({"categoryId":-9223372036854775808,"name":"B","price":1})", "application/json", 200},
        {"-2^63-1 for integer", R"({"categoryId":-9223372036854775809,"name":"B","price":1})", "application/json", 422},
        {"string for integer", R"({"categoryId":"1","name":"B","price":1})", "application/json", 422},
        {"string for number", R"({"categoryId":1,"name":"B","price":"1"})", "application/json", 422},
        {"number for bool", R"({"categoryId":1,"name":"B","price":1,"active":1})", "application/json", 422},
        {"fraction inside an array of integers", R"({"categoryId":1,"name":"B","price":1,"modifierIds":[1,2.5]})",
         "application/json", 422},
        {"null array", R"({"categoryId":1,"name":"B","price":1,"modifierIds":null})", "application/json", 422},
        {"body is an array", R"([1,"B",1])", "application/json", 422},
        {"body is a string", R"("x")", "application/json", 422},
        {"nested record missing member", R"({"categoryId":1,"name":"B","price":1,"approval":{"userId":1}})", "application/json",
         422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto req = json_request(c.body, c.content_type);
        EXPECT_EQ(status_of(req), c.status);
        // Read once more to get at the error itself, whose response must be plain text with a body
        // that isn't empty.
        if (auto r = read_json_body<ItemInput>(req); !r) {
            auto res = r.error().response();
            EXPECT_EQ(res.header("content-type").value_or(""), "text/plain; charset=utf-8");
            EXPECT_FALSE(res.body.empty());
        }
    }
}

TEST(RequestReader, MembersTakeTheirValuesDefaultsAndThreeStates) {
    auto full = read_json_text<ItemInput>(
        R"({"categoryId":3,"name":"Wine","price":1500,"priceUsd":2.5,"sort":-4,"active":false,"modifierIds":[7,8],)"
        R"("stockLocationId":{"a":[1]},"approval":{"userId":9,"pin":"0000"}})");
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(full->category_id, 3);
    EXPECT_EQ(full->price, 1500.0);  // an integer is taken as an amount
    EXPECT_EQ(full->price_usd, 2.5);
    EXPECT_EQ(full->sort, -4);
    EXPECT_FALSE(full->active);
    EXPECT_EQ(full->modifier_ids, (std::vector<std::int64_t>{7, 8}));
    // The nested value is kept whole, not reduced to a number or a string.
    EXPECT_EQ(full->stock_location_id.sent, Json::parse(R"({"a":[1]})"));
    ASSERT_TRUE(full->approval);
    EXPECT_EQ(full->approval->user_id, 9);
    EXPECT_EQ(full->approval->pin, "0000");

    // "priceUsd" and "approval" are sent as null and must read as empty, while "sort", "active"
    // and "modifierIds" are left out and must take their defaults.
    auto bare = read_json_text<ItemInput>(R"({"categoryId":3,"name":"Wine","price":1.25,"priceUsd":null,"approval":null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->price_usd);
    EXPECT_EQ(bare->sort, 0);
    EXPECT_TRUE(bare->active);
    EXPECT_TRUE(bare->modifier_ids.empty());
    EXPECT_TRUE(bare->stock_location_id.absent());
    EXPECT_FALSE(bare->approval);

    // The three states of a raw member, and what json_int64 makes of its values.
    auto with = [](std::string v) {
        // The text of v is spliced in as it stands, so it must be valid JSON: a string needs its
        // own quotes, as in "\"42\"". The result is used without a check.
        return read_json_text<ItemInput>(R"({"categoryId":1,"name":"B","price":1,"stockLocationId":)" + v + "}")->stock_location_id;
    };
    EXPECT_TRUE(with("null").is_null());
    EXPECT_EQ(json_int64(*with("42").sent), 42);
    // The top of the range must come through exactly; a detour through double would round it to
    // 2^63.
    EXPECT_EQ(json_int64(*with("9223372036854775807").sent), INT64_MAX);
    // The reader accepts all of these as raw values, and the refusal comes from json_int64. They
    // must also stay distinct from a missing key and from null.
    for (std::string v : {"2.5", "1e3", "9223372036854775808", "\"42\"", "true", "[]", "{}"}) {
        SCOPED_TRACE(v);
        auto raw = with(v);
        ASSERT_FALSE(raw.absent());
        EXPECT_FALSE(raw.is_null());
        EXPECT_FALSE(json_int64(*raw.sent));
    }
}

TEST(RequestReader, RefusalsNameTheRecordAndTheMember) {
    auto r = read_json_text<ItemInput>(R"({"categoryId":1,"name":"B","price":1,"modifierIds":[1,2.5]})");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("ItemInput"), std::string::npos) << r.error().text;
    // The index counts from zero: 2.5 is the second element, hence modifierIds[1].
    EXPECT_NE(r.error().text.find("modifierIds[1]"), std::string::npos) << r.error().text;

    auto missing = read_json_text<ItemInput>(R"({"categoryId":1,"name":"B","price":1,"approval":{"userId":1}})");
    ASSERT_FALSE(missing);
    // The text gives the path to the nested record first and then the member it lacks, so the
    // caller can tell which level is incomplete.
    EXPECT_NE(missing.error().text.find("`approval`: missing field `pin`"), std::string::npos) << missing.error().text;

    auto repeated = read_json_text<ItemInput>(R"({"categoryId":1,"categoryId":2,"name":"B","price":1})");
    ASSERT_FALSE(repeated);
    EXPECT_NE(repeated.error().text.find("repeated key `categoryId`"), std::string::npos) << repeated.error().text;
}

// The keys of the map are data rather than field names, so "odd key" is as good as "CASH". The
// member itself is neither optional nor defaulted, so it must be sent, though it may be an empty
// object.
struct CountInput {
    std::map<std::string, double> counts;
    static constexpr auto fields = std::tuple{field("counts", &CountInput::counts)};
};

TEST(RequestReader, AnObjectOfNumbersIsReadByKey) {
    auto r = read_json_text<CountInput>(R"({"counts":{"CASH":12.5,"CARD":0,"odd key":-1}})");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->counts, (std::map<std::string, double>{{"CASH", 12.5}, {"CARD", 0}, {"odd key", -1}}));
    auto empty = read_json_text<CountInput>(R"({"counts":{}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->counts.empty());

    // In turn: the member missing, null, an array in place of the object, and a string where a
    // number belongs.
    for (const std::string bad : {R"({})", R"({"counts":null})", R"({"counts":[1]})", R"({"counts":{"CASH":"1"}})"})
        EXPECT_EQ(read_json_text<CountInput>(bad).error().status, 422u) << bad;
    auto wrong = read_json_text<CountInput>(R"({"counts":{"CASH":1,"CARD":true}})");
    ASSERT_FALSE(wrong);
    // A bad entry is named by its key after a dot, where an array element is named by its index.
    EXPECT_NE(wrong.error().text.find("counts.CARD"), std::string::npos) << wrong.error().text;
    // Within one object a key still may not come twice.
    EXPECT_FALSE(read_json_text<CountInput>(R"({"counts":{"CASH":1,"CASH":2}})"));
}

TEST(RequestReader, ArrayFormIsTakenOnlyByRecordsThatAcceptIt) {
    struct Case {
        std::string body;
        bool ok;
        double x, y;
    };
    // An array must have exactly as many elements as the record has fields, and each must fit the
    // type at its position. The zeros in the refused rows are fillers that are not compared.
    const std::vector<Case> cases = {
        {"[1.5, 2]", true, 1.5, 2},
        {R"({"x":3,"y":4})", true, 3, 4},
        {"[1.5]", false, 0, 0},       // y is required
        {"[1, 2, 3]", false, 0, 0},   // too many
        {"[1, \"2\"]", false, 0, 0},  // wrong type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = read_json_text<PositionInput>(c.body);
        // Stops the test on a mismatch, since the branches below use the value or the error
        // without a further check.
        ASSERT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(r->x, c.x);
            EXPECT_EQ(r->y, c.y);
        } else {
            EXPECT_EQ(r.error().status, 422u);
        }
    }
}

TEST(RequestReader, QueriesAreReadStrictly) {
    struct Case {
        std::string query;
        bool ok;
        bool all = false;
        std::optional<std::int64_t> limit = {};
        std::optional<std::string> day = {};
    };
    // Values are decoded before they are parsed: %2B5 becomes +5 and reads as 5, while a bare plus
    // stands for a space, so a+b%20c gives "a b c" and +-5 arrives as " -5" and is refused.
    // Unknown keys are ignored even when repeated, but a known key may come once, even if both
    // values agree. Booleans are exactly "true" or "false".
    const std::vector<Case> cases = {
        {"", true},
        {"all=true", true, true},
        {"all=false&other=1&other=2", true, false},
        {"limit=%2B5&day=2025-03-01", true, false, 5, "2025-03-01"},
        {"day=a+b%20c", true, false, {}, "a b c"},
        {"limit=-7", true, false, -7},
        {"all=1", false},
        {"all=TRUE", false},
        {"all=", false},
        {"all=true&all=true", false},
        {"limit=2.5", false},
        {"limit=1e3", false},
        {"limit=9223372036854775808", false},
        {"limit=+-5", false},
        {"limit=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = read_query<FloorQuery>(c.query);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text);
        if (c.ok) {
            EXPECT_EQ(r->all, c.all);
            EXPECT_EQ(r->limit, c.limit);
            EXPECT_EQ(r->day, c.day);
        } else {
            // A query that doesn't fit its record gets 400, where a JSON body in the same position
            // gets 422.
            EXPECT_EQ(r.error().status, 400u);
        }
    }
}

TEST(RequestReader, PathValuesParseOrAreRefused) {
    EXPECT_EQ(read_path_value<std::int64_t>("42").value(), 42);
    EXPECT_EQ(read_path_value<std::int64_t>("-3").value(), -3);
    // Percent escapes are decoded for strings, so %20 arrives as a space.
    EXPECT_EQ(read_path_value<std::string>("backup-2025%2001.db").value(), "backup-2025 01.db");
    // The whole segment must be one integer within int64: "12abc" is not cut down to 12, and an
    // empty segment is not read as zero.
    for (std::string bad : {"abc", "", "4.5", "1e3", "9223372036854775808", "12abc", "+-1"}) {
        SCOPED_TRACE(bad);
        auto r = read_path_value<std::int64_t>(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, 400u);
    }
}

}  // namespace
}  // namespace tapfold::server::reader_cases
