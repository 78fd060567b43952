#include "services/update/manifest.h"

#include <cctype>
#include <tuple>

#include "utils/json.h"

namespace velmora::services::update {
namespace {

bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::string two(int v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<std::string> normalise_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    size_t pos = 19;
    std::string fraction;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) fraction += s[pos++];
        if (fraction.empty()) return std::nullopt;
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    std::string offset;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        offset = "Z";
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh == 0 && om == 0) ? "Z" : std::string(1, s[pos]) + two(oh) + ":" + two(om);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    std::string out = std::to_string(year);
    while (out.size() < 4) out.insert(out.begin(), '0');
    out += "-" + two(month) + "-" + two(day) + "T" + two(hour) + ":" + two(minute) + ":" + two(second);
    if (!fraction.empty()) out += "." + fraction;
    return out + offset;
}

bool version_newer(const app::SemanticVersion& a, const app::SemanticVersion& b) {
    return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

bool url_allowed(std::string_view url, bool allow_loopback_http) {
    const std::string lower = lower_ascii(url);
    if (lower.starts_with("https://")) return lower.size() > 8;
    if (!allow_loopback_http || !lower.starts_with("http://")) return false;
    std::string_view rest = std::string_view(lower).substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (host.starts_with("[")) {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        // After the bracket only a port may follow within the authority.
        std::string_view after = host.substr(close + 1);
        if (!after.empty() &&
            (after.front() != ':' || after.find_first_not_of("0123456789", 1) != std::string_view::npos))
            return false;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host == "localhost" || host == "[::1]") return true;
    // Four decimal parts, the first one 127.
    int parts = 0;
    size_t start = 0;
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3) return false;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

Result<Manifest> parse_manifest(std::string_view body, bool allow_loopback_http) {
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Error("更新清单不是有效的 JSON 对象");
    auto text_field = [&](const char* key) -> Result<std::string> {
        if (!j.contains(key) || !j[key].is_string()) return Error(std::string("更新清单缺少文本字段 ") + key);
        return j[key].get<std::string>();
    };
    Manifest m;
    auto version = text_field("version");
    if (!version) return version.error();
    auto parsed = app::parse_semantic_version(*version);
    if (!parsed) return parsed.error().with_context("更新清单的版本号无效");
    m.version = *parsed;
    m.version_text = *version;

    if (j.contains("notes") && !j["notes"].is_null()) {
        if (!j["notes"].is_string()) return Error("更新清单的 notes 不是文本");
        m.notes = j["notes"].get<std::string>();
    }
    if (j.contains("pub_date") && j["pub_date"].is_string())
        m.pub_date = normalise_rfc3339(j["pub_date"].get<std::string>());

    auto url = text_field("url");
    if (!url) return url.error();
    if (!url_allowed(*url, allow_loopback_http)) return Error("更新清单的下载地址不是 https 地址：" + *url);
    m.url = *url;

    if (!j.contains("size") || !j["size"].is_number_unsigned()) return Error("更新清单缺少有效的 size");
    m.size = j["size"].get<uint64_t>();
    if (m.size == 0 || m.size > kMaxPackageSize)
        return Error("更新清单的 size 超出范围：" + std::to_string(m.size));

    auto signature = text_field("signature");
    if (!signature) return signature.error();
    m.signature = *signature;
    return m;
}

}  // namespace velmora::services::update
