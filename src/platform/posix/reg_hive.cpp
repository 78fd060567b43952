#include "platform/posix/reg_hive.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include "platform/unicode.h"

namespace velmora::platform::sim {
namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";

char16_t upper_unit(char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    utf8proc_int32_t up = utf8proc_toupper(static_cast<utf8proc_int32_t>(unit));
    return up > 0xFFFF ? unit : static_cast<char16_t>(up);
}

bool iequal(std::u16string_view a, std::u16string_view b) {
    return registry_upper(a) == registry_upper(b);
}

// The hive's text as UTF-16 units, from either encoding.
Result<std::u16string> decode(std::string_view bytes, std::string_view file_name) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0)
            return Error(std::string(file_name) + ": UTF-16 text with an odd number of bytes");
        std::u16string out;
        out.reserve(bytes.size() / 2 - 1);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                (static_cast<uint8_t>(bytes[i + 1]) << 8)));
        return out;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    size_t line = 1;
    for (size_t i = 0; i < bytes.size();) {
        Utf8Sequence seq = read_utf8(bytes, i);
        if (!seq.well_formed)
            return Error(std::string(file_name) + ":" + std::to_string(line) + ": not valid UTF-8");
        if (bytes[i] == '\n') ++line;
        i += seq.length;
    }
    return utf8_to_utf16(bytes);
}

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == u'\r')) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::optional<uint32_t> parse_hex_number(std::u16string_view s, size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    uint32_t v = 0;
    for (char16_t c : s) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

std::string narrow(std::u16string_view s) {
    return utf16_to_utf8(s);
}

class Parser {
public:
    Parser(const HiveRoot& root, std::string_view file_name) : root_(root), file_name_(file_name) {}

    Result<Hive> run(std::u16string_view text) {
        std::vector<std::u16string_view> lines;
        for (size_t start = 0;;) {
            size_t nl = text.find(u'\n', start);
            lines.push_back(text.substr(start, nl == std::u16string_view::npos ? nl : nl - start));
            if (nl == std::u16string_view::npos) break;
            start = nl + 1;
        }
        bool header_seen = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            line_ = i + 1;
            std::u16string_view line = trim(lines[i]);
            if (line.empty()) continue;
            if (!header_seen) {
                if (line != kHeader) return fail("the first line is not \"" + narrow(kHeader) + "\"");
                header_seen = true;
                continue;
            }
            if (line.front() == u';') continue;
            if (line.front() == u'[') {
                if (auto st = section(line); !st) return st.error();
                continue;
            }
            // A value; a line ending in "\" goes on in the next one.
            std::u16string joined(line);
            while (!joined.empty() && joined.back() == u'\\' && i + 1 < lines.size() &&
                   is_hex_value(joined)) {
                joined.pop_back();
                joined += trim(lines[++i]);
            }
            if (auto st = value(joined); !st) return st.error();
        }
        if (!header_seen) {
            line_ = 1;
            return fail("the first line is not \"" + narrow(kHeader) + "\"");
        }
        return std::move(hive_);
    }

private:
    Error fail(const std::string& what) const {
        return Error(std::string(file_name_) + ":" + std::to_string(line_) + ": " + what);
    }

    static bool is_hex_value(std::u16string_view line) {
        size_t eq = line.rfind(u'=');
        if (eq == std::u16string_view::npos) return false;
        std::u16string_view data = trim(line.substr(eq + 1));
        return data.substr(0, 3) == u"hex";
    }

    Status section(std::u16string_view line) {
        if (line.back() != u']') return fail("a key line does not end with \"]\"");
        std::u16string_view path = line.substr(1, line.size() - 2);
        bool remove = !path.empty() && path.front() == u'-';
        if (remove) path.remove_prefix(1);
        std::vector<std::u16string_view> parts;
        for (size_t start = 0;;) {
            size_t bs = path.find(u'\\', start);
            parts.push_back(path.substr(start, bs == std::u16string_view::npos ? bs : bs - start));
            if (bs == std::u16string_view::npos) break;
            start = bs + 1;
        }
        if (!iequal(parts[0], root_.long_name) && !iequal(parts[0], root_.short_name))
            return fail("key \"" + narrow(path) + "\" is not under " + narrow(root_.long_name));
        // Windows' own bounds: a hive beyond them is not one Windows could have written, and
        // holding it would nest deeper than anything that walks the keys can follow.
        if (parts.size() - 1 > kMaxKeyDepth)
            return fail("a key more than " + std::to_string(kMaxKeyDepth) + " levels deep");
        for (size_t p = 1; p < parts.size(); ++p) {
            if (parts[p].empty()) return fail("key \"" + narrow(path) + "\" has an empty name in it");
            if (parts[p].size() > kMaxKeyNameLength)
                return fail("a key name longer than " + std::to_string(kMaxKeyNameLength) + " characters");
        }
        if (remove) {
            current_ = nullptr;
            if (parts.size() == 1) {
                hive_.root.subkeys.clear();
                hive_.root.values.clear();
                return {};
            }
            HiveKey* parent = &hive_.root;
            for (size_t p = 1; p + 1 < parts.size() && parent; ++p) parent = parent->find_subkey(parts[p]);
            if (parent) parent->remove_subkey(parts.back());
            return {};
        }
        HiveKey* key = &hive_.root;
        for (size_t p = 1; p < parts.size(); ++p) key = &key->subkey_or_add(parts[p]);
        current_ = key;
        return {};
    }

    // A quoted text starting at s[pos] == '"'; pos ends after the closing quote.
    std::optional<std::u16string> quoted(std::u16string_view s, size_t& pos) const {
        std::u16string out;
        for (size_t i = pos + 1; i < s.size(); ++i) {
            char16_t c = s[i];
            if (c == u'"') {
                pos = i + 1;
                return out;
            }
            if (c == u'\\') {
                if (i + 1 >= s.size()) return std::nullopt;
                char16_t next = s[++i];
                if (next != u'\\' && next != u'"') return std::nullopt;
                out.push_back(next);
                continue;
            }
            out.push_back(c);
        }
        return std::nullopt;
    }

    Status value(std::u16string_view line) {
        if (!current_) return fail("a value outside a key");
        std::u16string name;
        size_t pos = 0;
        if (line.front() == u'@') {
            pos = 1;
        } else if (line.front() == u'"') {
            auto n = quoted(line, pos);
            if (!n) return fail("a value name without its closing quote or with an unknown escape");
            name = std::move(*n);
        } else {
            return fail("a line that is neither a key, a value nor a comment");
        }
        std::u16string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest.front() != u'=') return fail("a value name without \"=\"");
        std::u16string_view data = trim(rest.substr(1));

        HiveValue v;
        v.name = name;
        if (data == u"-") {
            current_->remove_value(name);
            return {};
        }
        if (!data.empty() && data.front() == u'"') {
            size_t end = 0;
            auto text = quoted(data, end);
            if (!text) return fail("a string without its closing quote or with an unknown escape");
            if (!trim(data.substr(end)).empty()) return fail("text after a string's closing quote");
            v.type = 1;  // REG_SZ
            for (char16_t c : *text) {
                v.data.push_back(static_cast<uint8_t>(c & 0xFF));
                v.data.push_back(static_cast<uint8_t>(c >> 8));
            }
            v.data.push_back(0);
            v.data.push_back(0);
        } else if (data.substr(0, 6) == u"dword:") {
            auto n = parse_hex_number(data.substr(6), 8);
            if (!n) return fail("a dword that is not 1 to 8 hexadecimal digits");
            v.type = 4;  // REG_DWORD
            for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<uint8_t>(*n >> (8 * b)));
        } else if (data.substr(0, 3) == u"hex") {
            std::u16string_view bytes;
            if (data.substr(0, 4) == u"hex:") {
                v.type = 3;  // REG_BINARY
                bytes = data.substr(4);
            } else if (data.substr(0, 4) == u"hex(") {
                size_t close = data.find(u"):");
                auto type = close == std::u16string_view::npos
                                ? std::nullopt
                                : parse_hex_number(data.substr(4, close - 4), 8);
                if (!type) return fail("a hex(N) value with a bad type");
                v.type = *type;
                bytes = data.substr(close + 2);
            } else {
                return fail("an unknown value form");
            }
            bytes = trim(bytes);
            if (!bytes.empty()) {
                for (size_t start = 0;;) {
                    size_t comma = bytes.find(u',', start);
                    auto byte = parse_hex_number(
                        trim(bytes.substr(start, comma == std::u16string_view::npos ? comma : comma - start)),
                        2);
                    if (!byte) return fail("hex data that is not comma-separated bytes");
                    v.data.push_back(static_cast<uint8_t>(*byte));
                    if (comma == std::u16string_view::npos) break;
                    start = comma + 1;
                }
            }
        } else {
            return fail("an unknown value form");
        }
        current_->set_value(std::move(v));
        return {};
    }

    const HiveRoot& root_;
    std::string_view file_name_;
    size_t line_ = 0;
    Hive hive_;
    HiveKey* current_ = nullptr;
};

std::u16string escape(std::u16string_view s) {
    std::u16string out;
    for (char16_t c : s) {
        if (c == u'\\' || c == u'"') out.push_back(u'\\');
        out.push_back(c);
    }
    return out;
}

// The value's text when it is a clean REG_SZ: whole UTF-16 units, one final NUL, none before it,
// no unpaired surrogate and no line break.
std::optional<std::u16string> clean_string(const HiveValue& v) {
    if (v.type != 1 || v.data.size() < 2 || v.data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    for (size_t i = 0; i + 1 < v.data.size(); i += 2)
        text.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
    if (text.back() != 0) return std::nullopt;
    text.pop_back();
    if (text.find_first_of(u"\0\r\n", 0, 3) != std::u16string::npos) return std::nullopt;
    if (!utf16_to_utf8_strict(text)) return std::nullopt;
    return text;
}

std::u16string hex_digits(uint32_t v, int width) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string out(static_cast<size_t>(width), u'0');
    for (int i = width - 1; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
    return out;
}

void write_value(std::u16string& out, const HiveValue& v) {
    std::u16string line = v.name.empty() ? u"@=" : u"\"" + escape(v.name) + u"\"=";
    if (auto text = clean_string(v)) {
        out += line + u"\"" + escape(*text) + u"\"\r\n";
        return;
    }
    if (v.type == 4 && v.data.size() == 4) {
        uint32_t n =
            v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
        out += line + u"dword:" + hex_digits(n, 8) + u"\r\n";
        return;
    }
    if (v.type == 3) {
        line += u"hex:";
    } else {
        std::u16string n = hex_digits(v.type, 8);
        n.erase(0, std::min(n.find_first_not_of(u'0'), n.size() - 1));  // hex(2), hex(b)
        line += u"hex(" + n + u"):";
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        line += hex_digits(v.data[i], 2);
        if (i + 1 < v.data.size()) {
            line += u',';
            if (line.size() > 76) {
                out += line + u"\\\r\n";
                line = u"  ";
            }
        }
    }
    out += line + u"\r\n";
}

void write_key(std::u16string& out, const HiveKey& key, const std::u16string& path) {
    out += u"[" + path + u"]\r\n";
    for (const auto& v : key.values) write_value(out, v);
    out += u"\r\n";
    for (const auto& [upper, sub] : key.subkeys) write_key(out, *sub, path + u"\\" + sub->name);
}

}  // namespace

std::u16string registry_upper(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out) c = upper_unit(c);
    return out;
}

HiveKey* HiveKey::find_subkey(std::u16string_view name) const {
    auto it = subkeys.find(registry_upper(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

HiveKey& HiveKey::subkey_or_add(std::u16string_view name) {
    auto& slot = subkeys[registry_upper(name)];
    if (!slot) {
        slot = std::make_unique<HiveKey>();
        slot->name = std::u16string(name);
    }
    return *slot;
}

bool HiveKey::remove_subkey(std::u16string_view name) {
    return subkeys.erase(registry_upper(name)) > 0;
}

const HiveValue* HiveKey::find_value(std::u16string_view name) const {
    for (const auto& v : values)
        if (iequal(v.name, name)) return &v;
    return nullptr;
}

void HiveKey::set_value(HiveValue value) {
    for (auto& v : values) {
        if (iequal(v.name, value.name)) {
            v.type = value.type;
            v.data = std::move(value.data);
            return;
        }
    }
    values.push_back(std::move(value));
}

bool HiveKey::remove_value(std::u16string_view name) {
    auto it =
        std::find_if(values.begin(), values.end(), [&](const HiveValue& v) { return iequal(v.name, name); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

Result<Hive> parse_hive(std::string_view bytes, const HiveRoot& root, std::string_view file_name) {
    auto text = decode(bytes, file_name);
    if (!text) return text.error();
    return Parser(root, file_name).run(*text);
}

std::string write_hive(const Hive& hive, const HiveRoot& root) {
    std::u16string text = std::u16string(kHeader) + u"\r\n\r\n";
    for (const auto& [upper, sub] : hive.root.subkeys)
        write_key(text, *sub, root.long_name + u"\\" + sub->name);
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

}  // namespace velmora::platform::sim
