#include "utils/json_parse.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::utils {
namespace {

// Builds the value like the library's own reader, except that object members are appended to
// the object's storage as written rather than assigned by key.
class KeepingDuplicatesBuilder {
public:
    explicit KeepingDuplicatesBuilder(size_t max_depth) : max_depth_(max_depth) {}

    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;
    std::optional<std::vector<std::string>> too_deep_at;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        if (skipping_ == 0) key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool put(Json v) {
        if (skipping_ == 0) place(std::move(v));
        return true;
    }

    bool open(Json container) {
        if (skipping_ > 0 || stack_.size() >= max_depth_) {
            if (skipping_++ == 0 && !too_deep_at) {
                std::vector<std::string> at;
                for (const auto& key : keys_)
                    if (key) at.push_back(*key);
                if (!stack_.empty() && stack_.back()->is_object()) at.push_back(key_);
                too_deep_at = std::move(at);
            }
            return true;
        }
        const bool in_object = !stack_.empty() && stack_.back()->is_object();
        keys_.push_back(in_object ? std::optional<std::string>(key_) : std::nullopt);
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    // Stores a value at the current position and returns where it now lives. A parent's storage
    // grows only between its members, so the returned address stays valid while the member is
    // being filled.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* parent = stack_.back();
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        auto& members = static_cast<Json::object_t::Container&>(parent->get_ref<Json::object_t&>());
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }

    size_t max_depth_;
    size_t skipping_ = 0;  // levels of a container being left out
    std::vector<Json*> stack_;
    std::vector<std::optional<std::string>> keys_;  // the key each open container stands under
    std::string key_;
};

bool run_parse(std::string_view text, KeepingDuplicatesBuilder& builder) {
    try {
        return Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

std::optional<Json> parse_json_keeping_duplicates(std::string_view text) {
    KeepingDuplicatesBuilder builder(SIZE_MAX);
    if (!run_parse(text, builder)) return std::nullopt;
    return std::move(builder.root);
}

std::optional<BoundedJson> parse_json_bounded(std::string_view text, size_t max_depth) {
    KeepingDuplicatesBuilder builder(max_depth);
    if (!run_parse(text, builder)) return std::nullopt;
    return BoundedJson{std::move(builder.root), std::move(builder.too_deep_at)};
}

}  // namespace velmora::utils
