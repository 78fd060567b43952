// Verification of minisign signatures (Ed25519 through libsodium).
//
// A public-key file has two lines: an untrusted comment and the Base64 of "Ed", the 8-byte key
// id and the 32-byte key. A signature file has four: an untrusted comment, the Base64 of the
// algorithm ("Ed": the signature covers the file itself; "ED": it covers the file's BLAKE2b-512),
// the key id and the 64-byte signature, then "trusted comment: " with its text, then the Base64
// of the global signature, which covers the signature followed by the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace velmora::services::update {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// Strict standard Base64 (with padding) to bytes.
Result<std::string> decode_base64(std::string_view text);

// The configured key: Base64 of the two-line public-key file.
Result<MinisignPublicKey> decode_configured_public_key(std::string_view base64_file);

// The two-line public-key file itself.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);

// The four-line signature file.
Result<MinisignSignature> parse_signature_file(std::string_view text);

// Reads the next piece of the signed data into the buffer; 0 at the end.
using DataReader = std::function<Result<size_t>(char* buffer, size_t capacity)>;

// Checks the key id, the signature over the data and the global signature.
Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        const DataReader& read);

// The value of the field "version:" of a trusted comment (its fields are separated by tabs),
// or an empty text when it has none.
std::string trusted_comment_version(std::string_view trusted_comment);

}  // namespace velmora::services::update
