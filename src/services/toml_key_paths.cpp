#include "services/toml_key_paths.h"

#include <algorithm>
#include <vector>

namespace velmora::services {
namespace {

class KeyPathScan {
public:
    explicit KeyPathScan(std::string_view text) : t_(text) {}

    size_t run() {
        while (i_ < t_.size()) {
            if (key_expected_)
                key_position();
            else
                value_position();
        }
        return longest_;
    }

private:
    // Where a key may start: at a line's start outside any value, or after "{" or "," of an
    // inline table.
    void key_position() {
        const char c = t_[i_];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i_;
        } else if (c == '#') {
            skip_comment();
        } else if (open_.empty() && c == '[') {
            i_ += (i_ + 1 < t_.size() && t_[i_ + 1] == '[') ? 2 : 1;
            count_key(']');
            skip_comment();  // the rest of the header line
        } else if (!open_.empty() && c == '}') {
            open_.pop_back();
            ++i_;
            key_expected_ = false;
        } else {
            count_key('=');
            key_expected_ = false;
            if (i_ < t_.size() && t_[i_] == '=') ++i_;
        }
    }

    void value_position() {
        switch (t_[i_]) {
            case '"':
            case '\'': skip_string(); break;
            case '#': skip_comment(); break;
            case '[':
                open_.push_back('[');
                ++i_;
                break;
            case '{':
                open_.push_back('{');
                ++i_;
                key_expected_ = true;
                break;
            case ']':
            case '}':
                if (!open_.empty()) open_.pop_back();
                ++i_;
                break;
            case ',':
                if (!open_.empty() && open_.back() == '{') key_expected_ = true;
                ++i_;
                break;
            case '\n':
                if (open_.empty()) key_expected_ = true;
                ++i_;
                break;
            default: ++i_;
        }
    }

    // A key from i_ up to `end` (not consumed), a line break or, inside an inline table, a "," or
    // "}": its components are the parts between dots outside quotes.
    void count_key(char end) {
        size_t parts = 1;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == end || c == '\n' || (!open_.empty() && (c == ',' || c == '}'))) break;
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            if (c == '.') ++parts;
            ++i_;
        }
        longest_ = std::max(longest_, parts);
    }

    // Up to the line break (not consumed).
    void skip_comment() {
        const size_t nl = t_.find('\n', i_);
        i_ = nl == std::string_view::npos ? t_.size() : nl;
    }

    // A string opening at i_: basic ("..."), literal ('...') or either multi-line form. Ends
    // after the closing quotes; an unclosed one-line string ends at the line break.
    void skip_string() {
        const char q = t_[i_];
        const bool escapes = q == '"';
        if (t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
            i_ += 3;
            while (i_ < t_.size()) {
                if (escapes && t_[i_] == '\\') {
                    i_ += 2;
                } else if (t_[i_] == q && t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
                    i_ += 3;
                    // Up to two more quotes belong to the text before the delimiter.
                    for (int extra = 0; extra < 2 && i_ < t_.size() && t_[i_] == q; ++extra) ++i_;
                    return;
                } else {
                    ++i_;
                }
            }
            i_ = std::min(i_, t_.size());
            return;
        }
        ++i_;
        while (i_ < t_.size() && t_[i_] != '\n') {
            if (escapes && t_[i_] == '\\' && i_ + 1 < t_.size() && t_[i_ + 1] != '\n') {
                i_ += 2;
            } else if (t_[i_++] == q) {
                return;
            }
        }
    }

    std::string_view t_;
    size_t i_ = 0;
    size_t longest_ = 0;
    bool key_expected_ = true;
    std::vector<char> open_;  // the arrays ('[') and inline tables ('{') the position is in
};

}  // namespace

size_t longest_toml_key_path(std::string_view text) {
    return KeyPathScan(text).run();
}

}  // namespace velmora::services
