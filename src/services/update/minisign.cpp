#include "services/update/minisign.h"

#include <sodium.h>

#include <vector>

namespace velmora::services::update {
namespace {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a small text file; a final newline ends the last line, CRLF counts as one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return Error("libsodium 初始化失败");
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (text.empty() ||
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return Error("不是有效的 Base64 文本");
    out.resize(length);
    return out;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return Error("公钥文件格式无效");
    auto raw = decode_base64(lines[1]);
    if (!raw) return raw.error().with_context("公钥格式无效");
    if (raw->size() != 42 || raw->substr(0, 2) != "Ed") return Error("公钥格式无效：不是 Ed25519 公钥");
    MinisignPublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

Result<MinisignPublicKey> decode_configured_public_key(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) return file.error().with_context("更新公钥无效");
    auto key = parse_public_key_file(*file);
    if (!key) return key.error().with_context("更新公钥无效");
    return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return Error("签名文件格式无效");
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 74) return Error("签名文件格式无效：签名行无效");
    MinisignSignature sig;
    const std::string algorithm = raw->substr(0, 2);
    if (algorithm == "ED")
        sig.prehashed = true;
    else if (algorithm != "Ed")
        return Error("不支持的签名算法");
    std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return Error("签名文件格式无效：全局签名无效");
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        const DataReader& read) {
    if (!sodium_ready()) return Error("libsodium 初始化失败");
    if (key.key_id != signature.key_id) return Error("签名所用的密钥与更新公钥不符");

    std::vector<char> buffer(1 << 16);
    std::string whole;  // "Ed": the data itself is signed
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (;;) {
        auto n = read(buffer.data(), buffer.size());
        if (!n) return n.error().with_context("读取更新包失败");
        if (*n == 0) break;
        if (signature.prehashed)
            crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(buffer.data()), *n);
        else
            whole.append(buffer.data(), *n);
    }
    int verdict;
    if (signature.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&hash, digest, sizeof digest);
        verdict =
            crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        verdict = crypto_sign_verify_detached(signature.signature.data(),
                                              reinterpret_cast<const unsigned char*>(whole.data()),
                                              whole.size(), key.key.data());
    }
    if (verdict != 0) return Error("更新包的签名无效");

    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return Error("签名的可信注释无效");
    return ok_status();
}

std::string trusted_comment_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    size_t start = 0;
    while (start <= trusted_comment.size()) {
        size_t end = trusted_comment.find('\t', start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        std::string_view field = trusted_comment.substr(start, end - start);
        if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
        start = end + 1;
    }
    return {};
}

}  // namespace velmora::services::update
