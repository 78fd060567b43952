// The two name matchers: template components (wildcard_match) and rule file patterns
// (NamePattern / matches_any_pattern). Both work on Unicode characters, not bytes.
#include <algorithm>

#include "platform/unicode.h"
#include "utils/path_resolver.h"

namespace velmora::utils {
namespace {

// Decodes UTF-8 into code points; a malformed sequence becomes U+FFFD, one per bad byte.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        platform::Utf8Sequence seq = platform::read_utf8(s, i);
        out.push_back(seq.well_formed ? seq.code_point : platform::kReplacementCharacter);
        i += seq.well_formed ? seq.length : 1;
    }
    return out;
}

char32_t ascii_fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + (U'a' - U'A');
    return c;
}

char32_t ascii_swap_case(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + (U'a' - U'A');
    if (c >= U'a' && c <= U'z') return c - (U'a' - U'A');
    return c;
}

bool same_char(char32_t a, char32_t b) {
    return a == b || ascii_fold(a) == ascii_fold(b);
}

bool class_contains(const NamePattern::Token& t, char32_t c) {
    auto in = [&](char32_t x) {
        return std::any_of(t.ranges.begin(), t.ranges.end(),
                           [x](const NamePattern::Range& r) { return x >= r.first && x <= r.last; });
    };
    const bool hit = in(c) || in(ascii_swap_case(c));
    return t.negated ? !hit : hit;
}

}  // namespace

bool wildcard_match(std::string_view name_text, std::string_view pattern_text) {
    const std::u32string name = decode_utf8(name_text);
    const std::u32string pat = decode_utf8(pattern_text);
    const size_t n = name.size();
    const size_t m = pat.size();
    // row[j]: the name prefix consumed so far matches the first j pattern characters.
    std::vector<char> prev(m + 1, 0), cur(m + 1, 0);
    prev[0] = 1;
    for (size_t j = 1; j <= m; ++j) prev[j] = prev[j - 1] && pat[j - 1] == U'*';
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = 0;
        for (size_t j = 1; j <= m; ++j) {
            const char32_t p = pat[j - 1];
            if (p == U'*') {
                cur[j] = cur[j - 1] || prev[j];
            } else if (p == U'?') {
                cur[j] = prev[j - 1];
            } else {
                cur[j] = prev[j - 1] && same_char(name[i - 1], p);
            }
        }
        std::swap(prev, cur);
    }
    return prev[m] != 0;
}

NamePattern NamePattern::compile(std::string_view text) {
    NamePattern p;
    p.text_ = std::string(text);
    const std::u32string chars = decode_utf8(text);
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < chars.size()) {
        const char32_t c = chars[i];
        if (c == U'*') {
            // A run of stars is one star: "*" already crosses every character.
            if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRun)
                tokens.push_back({Token::Kind::AnyRun});
            ++i;
        } else if (c == U'?') {
            tokens.push_back({Token::Kind::AnyChar});
            ++i;
        } else if (c == U'[') {
            Token t{Token::Kind::Class};
            size_t k = i + 1;
            if (k < chars.size() && chars[k] == U'!') {
                t.negated = true;
                ++k;
            }
            bool first = true;
            bool closed = false;
            while (k < chars.size()) {
                const char32_t x = chars[k];
                if (x == U']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (k + 2 < chars.size() && chars[k + 1] == U'-' && chars[k + 2] != U']') {
                    t.ranges.push_back({x, chars[k + 2]});
                    k += 3;
                } else {
                    t.ranges.push_back({x, x});
                    ++k;
                }
            }
            if (!closed || t.ranges.empty()) return p;  // invalid: matches nothing
            tokens.push_back(std::move(t));
            i = k + 1;
        } else {
            tokens.push_back({Token::Kind::Literal, c});
            ++i;
        }
    }
    p.tokens_ = std::move(tokens);
    p.valid_ = true;
    return p;
}

bool NamePattern::matches(std::string_view name_text) const {
    if (!valid_) return false;
    const std::u32string name = decode_utf8(name_text);
    const size_t n = name.size();
    const size_t m = tokens_.size();
    std::vector<char> prev(m + 1, 0), cur(m + 1, 0);
    prev[0] = 1;
    for (size_t j = 1; j <= m; ++j) prev[j] = prev[j - 1] && tokens_[j - 1].kind == Token::Kind::AnyRun;
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = 0;
        const char32_t c = name[i - 1];
        for (size_t j = 1; j <= m; ++j) {
            const Token& t = tokens_[j - 1];
            switch (t.kind) {
                case Token::Kind::AnyRun: cur[j] = cur[j - 1] || prev[j]; break;
                case Token::Kind::AnyChar: cur[j] = prev[j - 1]; break;
                case Token::Kind::Literal: cur[j] = prev[j - 1] && same_char(c, t.ch); break;
                case Token::Kind::Class: cur[j] = prev[j - 1] && class_contains(t, c); break;
            }
        }
        std::swap(prev, cur);
    }
    return prev[m] != 0;
}

std::vector<NamePattern> compile_name_patterns(const std::optional<std::vector<std::string>>& texts) {
    std::vector<NamePattern> out;
    if (!texts) return out;
    out.reserve(texts->size());
    for (const auto& t : *texts) out.push_back(NamePattern::compile(t));
    return out;
}

bool matches_any_pattern(std::string_view name, const std::vector<NamePattern>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [name](const NamePattern& p) { return p.matches(name); });
}

}  // namespace velmora::utils
