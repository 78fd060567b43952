/*
 * Finds a number with its unit in a line of text and turns the pair into a rounded, saturating
 * count. Both parsers read the digit run with read_number and the unit with unit_at.
 * find_size_text scans for the first pair that fits, while parse_exact_size wants nothing but
 * blanks around one pair. The functions that return a count multiply and round only at the end, so
 * the fraction of the number is kept until then.
 */
#include "utils/size_text.h"

#include <cmath>
#include <string>

namespace velmora::utils {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `word` must already be lower case, and `at` must not pass the end of the text, or the unsigned
// subtraction wraps.
bool starts_with_ci(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

// The run of digits, dots and commas at `at` read as a number; none when it is not one.
std::optional<double> read_number(std::string_view run) {
    std::string plain;
    for (size_t i = 0; i < run.size(); ++i) {
        if (run[i] != ',') {
            plain += run[i];
            continue;
        }
        size_t digits = 0;
        while (i + 1 + digits < run.size() && is_digit(run[i + 1 + digits])) ++digits;
        // "1,024" becomes "1024" and "1,5" becomes "1.5"; in "1,234,567" both commas have three
        // digits after them and vanish.
        if (digits != 3) plain += '.';  // a decimal comma
    }
    if (plain.empty() || !is_digit(plain.front()) && plain.front() != '.') return std::nullopt;
    size_t dots = 0, digits = 0;
    for (char c : plain) {
        dots += c == '.';
        digits += is_digit(c);
    }
    // "1.234,56" turns into "1.234.56" and is refused for its two dots; a lone "." is refused for
    // having no digit.
    if (dots > 1 || digits == 0) return std::nullopt;
    return std::strtod(plain.c_str(), nullptr);
}

// The unit at `at` (after blanks are skipped) and the length it takes; 0 when none.
uint64_t unit_at(std::string_view text, size_t at, size_t* length) {
    struct Unit {
        std::string_view name;
        uint64_t bytes;
    };
    // The first match wins, so "bytes" has to stand before "b": otherwise "0 bytes" would match
    // with length 1 and parse_exact_size would refuse the rest.
    static constexpr Unit kUnits[] = {{"tb", 1ull << 40}, {"gb", 1ull << 30}, {"mb", 1ull << 20},
                                      {"kb", 1ull << 10}, {"bytes", 1},       {"b", 1}};
    for (const auto& u : kUnits) {
        if (starts_with_ci(text, at, u.name)) {
            *length = u.name.size();
            return u.bytes;
        }
    }
    return 0;
}

uint64_t saturating_round(long double value) {
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0)) return 0;
    const long double rounded = std::floor(value + 0.5L);
    // Tested before the cast, because converting a floating value outside the integer's range is
    // undefined.
    if (rounded >= 18446744073709551615.0L) return UINT64_MAX;
    return static_cast<uint64_t>(rounded);
}

}  // namespace

std::optional<SizeText> find_size_text(std::string_view line) {
    size_t pos = 0;
    while (pos < line.size()) {
        if (!is_digit(line[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < line.size() && (is_digit(line[end]) || line[end] == '.' || line[end] == ',')) ++end;
        const auto number = read_number(line.substr(pos, end - pos));
        size_t at = end;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t length = 0;
        const uint64_t unit = unit_at(line, at, &length);
        if (number && unit) return SizeText{*number, unit};
        // Skips the whole run, so the tail of a refused number is not read again as a smaller one.
        pos = end;
    }
    return std::nullopt;
}

std::optional<SizeText> parse_exact_size(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    text = text.substr(begin, end - begin);
    size_t run = 0;
    while (run < text.size() && (is_digit(text[run]) || text[run] == '.' || text[run] == ',')) ++run;
    // Blank text, or text that starts with a letter, leaves an empty run, which read_number
    // refuses.
    const auto number = read_number(text.substr(0, run));
    if (!number) return std::nullopt;
    size_t at = run;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t length = 0;
    const uint64_t unit = unit_at(text, at, &length);
    // In "5 GB free" the unit ends at 4 of 9 characters, so the text is refused.
    if (!unit || at + length != text.size()) return std::nullopt;
    return SizeText{*number, unit};
}

uint64_t size_bytes(const SizeText& size) {
    return saturating_round(static_cast<long double>(size.number) *
                            static_cast<long double>(size.unit_bytes));
}

std::optional<uint64_t> parse_size_text(std::string_view line) {
    const auto size = find_size_text(line);
    if (!size) return std::nullopt;
    // Dividing before the rounding lets small sizes round up: "512 KB" is 0.5 MB and gives 1.
    return saturating_round(static_cast<long double>(size->number) *
                            static_cast<long double>(size->unit_bytes) /
                            static_cast<long double>(1ull << 20));
}

std::optional<uint64_t> parse_size_bytes(std::string_view line) {
    const auto size = find_size_text(line);
    if (!size) return std::nullopt;
    return size_bytes(*size);
}

}  // namespace velmora::utils
