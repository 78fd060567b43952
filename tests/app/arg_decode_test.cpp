#include "app/arg_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

template <typename T>
std::string decode_error(const char* json_text) {
    auto r = decode_json<T>(Json::parse(json_text));
    return r ? std::string("<decoded>") : r.error().message();
}

TEST(ArgDecode, StrictScalarTypes) {
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        // Unsigned integers accept only non-negative whole numbers in range.
        {decode_error<uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
        {decode_error<uint64_t>("1.5"), "invalid type: floating point `1.5`, expected u64"},
        {decode_error<uint64_t>("2.0"), "invalid type: floating point `2.0`, expected u64"},
        {decode_error<uint64_t>("true"), "invalid type: boolean `true`, expected u64"},
        {decode_error<uint64_t>("\"5\""), "invalid type: string \"5\", expected u64"},
        {decode_error<uint8_t>("256"), "invalid value: integer `256`, expected u8"},
        {decode_error<uint32_t>("null"), "invalid type: null, expected u32"},
        {decode_error<uint64_t>("18446744073709551615"), "<decoded>"},
        // Signed integers.
        {decode_error<int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
        {decode_error<int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {decode_error<int64_t>("-9223372036854775808"), "<decoded>"},
        // Booleans, texts, numbers.
        {decode_error<bool>("1"), "invalid type: integer `1`, expected a boolean"},
        {decode_error<bool>("\"true\""), "invalid type: string \"true\", expected a boolean"},
        {decode_error<std::string>("5"), "invalid type: integer `5`, expected a string"},
        {decode_error<std::string>("[]"), "invalid type: sequence, expected a string"},
        {decode_error<std::string>("{}"), "invalid type: map, expected a string"},
        {decode_error<double>("\"1\""), "invalid type: string \"1\", expected f64"},
        {decode_error<double>("-3"), "<decoded>"},
        {decode_error<std::vector<uint32_t>>("[1, -2]"), "invalid value: integer `-2`, expected u32"},
        {decode_error<std::vector<uint32_t>>("{\"a\": 1}"), "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ArgDecode, DecodedValues) {
    EXPECT_EQ(decode_json<uint64_t>(Json::parse("18446744073709551615")).value(), UINT64_MAX);
    EXPECT_EQ(decode_json<int32_t>(Json::parse("-7")).value(), -7);
    // Values built in code from signed types decode too.
    EXPECT_EQ(decode_json<uint32_t>(Json(int64_t{3})).value(), 3u);
    EXPECT_FALSE(decode_json<uint8_t>(Json(int64_t{300})));
    EXPECT_FALSE(decode_json<uint8_t>(Json(int64_t{-1})));
    EXPECT_FALSE(decode_json<int8_t>(Json(int64_t{200})));
    EXPECT_DOUBLE_EQ(decode_json<double>(Json::parse("2")).value(), 2.0);
    EXPECT_EQ(decode_json<std::string>(Json::parse("\"C:\\\\\"")).value(), "C:\\");
    auto v = decode_json<std::vector<std::string>>(Json::parse("[\"a\", \"b\"]")).value();
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(decode_json<std::optional<bool>>(Json(nullptr)).value().has_value());
}

struct Point {
    int32_t x = 0;
    static Result<Point> decode_json(const Json& v) {
        if (!v.is_object()) return invalid_type(v, "struct Point");
        if (!v.contains("x")) return Error("missing field `x`");
        auto x = JsonDecoder<int32_t>::decode(v["x"]);
        if (!x) return x.error();
        return Point{*x};
    }
};

TEST(ArgDecode, RecordTypesDecodeThroughTheirOwnDecoder) {
    EXPECT_EQ(decode_json<Point>(Json::parse("{\"x\": -4}")).value().x, -4);
    EXPECT_EQ(decode_json<Point>(Json::parse("{}")).error().message(), "missing field `x`");
}

TEST(ArgDecode, RequiredArguments) {
    Json args = Json::parse(R"({"path": "C:\\Temp", "key_name": "x", "drive": 3, "nothing": null})");
    EXPECT_EQ(read_required_arg<std::string>(args, "open_folder", "path").value(), "C:\\Temp");
    // A snake_case key does not stand in for the camelCase one.
    EXPECT_EQ(
        read_required_arg<std::string>(args, "uninstall_app", "keyName").error().message(),
        "invalid args `keyName` for command `uninstall_app`: command uninstall_app missing required key "
        "keyName");
    EXPECT_EQ(
        read_required_arg<std::string>(args, "get_disk_info", "drive").error().message(),
        "invalid args `drive` for command `get_disk_info`: invalid type: integer `3`, expected a string");
    EXPECT_EQ(read_required_arg<std::string>(args, "open_folder", "nothing").error().message(),
              "invalid args `nothing` for command `open_folder`: invalid type: null, expected a string");
    // An argument object that is not an object has no keys.
    EXPECT_EQ(read_required_arg<std::string>(Json::array(), "open_folder", "path").error().message(),
              "invalid args `path` for command `open_folder`: command open_folder missing required key path");
}

TEST(ArgDecode, OptionalArguments) {
    Json args = Json::parse(R"({"drive": null, "isDirectory": true, "bad": "yes"})");
    EXPECT_FALSE(read_optional_arg<std::string>(args, "get_disk_info", "drive").value().has_value());
    EXPECT_FALSE(read_optional_arg<std::string>(args, "get_disk_info", "absent").value().has_value());
    EXPECT_EQ(read_optional_arg<bool>(args, "open_folder", "isDirectory").value(), std::optional<bool>(true));
    EXPECT_EQ(
        read_optional_arg<bool>(args, "open_folder", "bad").error().message(),
        "invalid args `bad` for command `open_folder`: invalid type: string \"yes\", expected a boolean");
    EXPECT_FALSE(read_optional_arg<bool>(Json(nullptr), "open_folder", "isDirectory").value().has_value());
}

}  // namespace
}  // namespace velmora::app
