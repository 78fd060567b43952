// Strict decoding of command arguments from the page's JSON.
//
// A value decodes only when its stored JSON type fits: a negative number, a fraction or a
// boolean is not an unsigned integer, a number is not a string. The error text is the decoder's
// message, as the command's rejection quotes it.
//
// Types decode through `JsonDecoder<T>`; a record type may instead provide
//     static velmora::Result<T> decode_json(const velmora::Json&);
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::app {

// "integer `-1`", "string \"C:\"", "boolean `true`", ...: how a decoder message names a value.
std::string describe_json_value(const Json& value);

// "invalid type: {value}, expected {expected}".
Error invalid_type(const Json& value, std::string_view expected);
// "invalid value: {value}, expected {expected}".
Error invalid_value(const Json& value, std::string_view expected);

template <typename T, typename = void>
struct JsonDecoder;

template <typename T>
struct JsonDecoder<T, std::void_t<decltype(T::decode_json(std::declval<const Json&>()))>> {
    static Result<T> decode(const Json& v) { return T::decode_json(v); }
};

template <>
struct JsonDecoder<bool> {
    static Result<bool> decode(const Json& v) {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        return v.get<bool>();
    }
};

template <>
struct JsonDecoder<std::string> {
    static Result<std::string> decode(const Json& v) {
        if (!v.is_string()) return invalid_type(v, "a string");
        return v.get<std::string>();
    }
};

template <>
struct JsonDecoder<Json> {
    static Result<Json> decode(const Json& v) { return v; }
};

namespace detail {
template <typename I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, int32_t>)
        return "i32";
    else
        return "i64";
}
}  // namespace detail

template <typename I>
struct JsonDecoder<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static Result<I> decode(const Json& v) {
        constexpr auto name = detail::integer_name<I>();
        if (v.is_number_unsigned()) {
            uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return invalid_value(v, name);
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {  // a signed value (parsed negatives, or built from a signed type)
            int64_t i = v.get<int64_t>();
            if constexpr (std::is_unsigned_v<I>) {
                if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                    return invalid_value(v, name);
                return static_cast<I>(i);
            } else {
                if (i > static_cast<int64_t>(std::numeric_limits<I>::max())) return invalid_value(v, name);
                if (i < static_cast<int64_t>(std::numeric_limits<I>::min())) return invalid_value(v, name);
                return static_cast<I>(i);
            }
        }
        return invalid_type(v, name);
    }
};

template <typename F>
struct JsonDecoder<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static Result<F> decode(const Json& v) {
        if (!v.is_number()) return invalid_type(v, std::is_same_v<F, float> ? "f32" : "f64");
        return v.get<F>();
    }
};

template <typename T>
struct JsonDecoder<std::optional<T>> {
    static Result<std::optional<T>> decode(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = JsonDecoder<T>::decode(v);
        if (!inner) return std::move(inner).error();
        return std::optional<T>(std::move(inner).value());
    }
};

template <typename T>
struct JsonDecoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& v) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = JsonDecoder<T>::decode(item);
            if (!one) return std::move(one).error();
            out.push_back(std::move(one).value());
        }
        return out;
    }
};

template <typename T>
Result<T> decode_json(const Json& v) {
    return JsonDecoder<T>::decode(v);
}

// The rejection texts of argument decoding.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_message(std::string_view command, std::string_view key);

// Reads a required argument from the call's argument object: a missing key is rejected as
// missing, a null value as a value of the wrong type. Returns the rejection text on failure.
template <typename T>
Result<T> read_required_arg(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) v = &*it;
    }
    if (!v) return Error(invalid_args_message(key, command, missing_key_message(command, key)));
    auto decoded = JsonDecoder<T>::decode(*v);
    if (!decoded) return Error(invalid_args_message(key, command, decoded.error().full_text()));
    return decoded;
}

// Reads an optional argument: a missing key and a null value give an empty optional.
template <typename T>
Result<std::optional<T>> read_optional_arg(const Json& args, std::string_view command, std::string_view key) {
    if (!args.is_object()) return std::optional<T>{};
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    auto decoded = JsonDecoder<T>::decode(*it);
    if (!decoded) return Error(invalid_args_message(key, command, decoded.error().full_text()));
    return std::optional<T>(std::move(decoded).value());
}

}  // namespace velmora::app
