// The updater's small rules: the progress percent, version order, release dates, which URLs
// may be fetched, and the manifest's fields.
#include <gtest/gtest.h>

#include "commands/update.h"
#include "services/update/manifest.h"
#include "services/update/minisign.h"

namespace velmora {
namespace {

using services::update::normalise_rfc3339;
using services::update::parse_manifest;
using services::update::url_allowed;

TEST(UpdatePercent, ChunksOfAKnownTotal) {
    struct Case {
        uint64_t received, total;
        unsigned percent;
    } cases[] = {
        {250000, 1000000, 25},
        {500000, 1000000, 50},
        {750000, 1000000, 75},
        {1000000, 1000000, 100},
        {1, 3, 33},
        {0, 10, 0},
        {3000, 1000, 255},
        {2560, 1000, 255},
        {2549, 1000, 254},
        {5, 0, 255},
        {0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(UpdateVersion, OnlyAStrictlyGreaterVersionIsNewer) {
    auto v = [](const char* text) { return *app::parse_semantic_version(text); };
    EXPECT_TRUE(services::update::version_newer(v("1.1.1"), v("1.1.0")));
    EXPECT_TRUE(services::update::version_newer(v("1.10.0"), v("1.9.9")));
    EXPECT_TRUE(services::update::version_newer(v("2.0.0"), v("1.99.99")));
    EXPECT_FALSE(services::update::version_newer(v("1.1.0"), v("1.1.0")));
    EXPECT_FALSE(services::update::version_newer(v("1.0.10"), v("1.1.0")));
}

TEST(UpdateReleaseDate, Rfc3339IsWrittenInItsNormalForm) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: not a time stamp
    } cases[] = {
        {"2026-01-05T08:00:00Z", "2026-01-05T08:00:00Z"},
        {"2026-01-05t08:00:00z", "2026-01-05T08:00:00Z"},
        {"2026-01-05T16:00:00+08:00", "2026-01-05T16:00:00+08:00"},
        {"2026-01-05T16:00:00-00:00", "2026-01-05T16:00:00Z"},
        {"2026-01-05T08:00:00.500Z", "2026-01-05T08:00:00.5Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-01-05T24:00:00Z", nullptr},
        {"2026-01-05T08:00:00", nullptr},
        {"2026-01-05", nullptr},
        {"5 Jan 2026", nullptr},
        {"2026-01-05T08:00:00Z trailing", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = normalise_rfc3339(c.in);
        if (c.out)
            EXPECT_EQ(got, std::optional<std::string>(c.out)) << c.in;
        else
            EXPECT_EQ(got, std::nullopt) << c.in;
    }
}

TEST(UpdateUrls, HttpsAlwaysLoopbackHttpOnlyInTests) {
    struct Case {
        const char* url;
        bool product, test;
    } cases[] = {
        {"https://cdn.example/latest.json", true, true},
        {"HTTPS://cdn.example/a", true, true},
        {"http://127.0.0.1:8080/latest.json", false, true},
        {"http://localhost/x", false, true},
        {"http://[::1]:81/x", false, true},
        {"http://[::1]", false, true},
        {"http://[::1]?q", false, true},
        {"http://[::1]#f", false, true},
        {"http://[::1].evil.com/pkg", false, false},
        {"http://[::1]evil/pkg", false, false},
        {"http://[::1]:81x/pkg", false, false},
        {"http://127.0.0.1.example.com/x", false, false},
        {"http://user@127.0.0.1/x", false, false},
        {"http://10.0.0.1/x", false, false},
        {"http://cdn.example/x", false, false},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///C:/x.exe", false, false},
        {"https://", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_allowed(c.url, false), c.product) << c.url;
        EXPECT_EQ(url_allowed(c.url, true), c.test) << c.url;
    }
}

TEST(UpdateManifest, FieldsAndTheirLimits) {
    const std::string good =
        R"({"version":"1.2.0","notes":"n","pub_date":"bad","url":"https://h/p.exe","size":10,"signature":"c2ln"})";
    auto m = parse_manifest(good, false);
    ASSERT_TRUE(m) << m.error().full_text();
    EXPECT_EQ(m->version_text, "1.2.0");
    EXPECT_EQ(m->notes, std::optional<std::string>("n"));
    EXPECT_EQ(m->pub_date, std::nullopt);  // unreadable date: null, the manifest still counts
    EXPECT_EQ(m->size, 10u);

    const char* bad[] = {
        "[]",
        "{not json",
        R"({"version":"1.2","url":"https://h/p","size":1,"signature":"x"})",
        R"({"version":"01.2.0","url":"https://h/p","size":1,"signature":"x"})",
        R"({"version":"1.2.0","url":"http://h/p","size":1,"signature":"x"})",
        R"({"version":"1.2.0","url":"https://h/p","size":0,"signature":"x"})",
        R"({"version":"1.2.0","url":"https://h/p","size":1073741825,"signature":"x"})",
        R"({"version":"1.2.0","url":"https://h/p","size":-1,"signature":"x"})",
        R"({"version":"1.2.0","url":"https://h/p","size":"1","signature":"x"})",
        R"({"version":"1.2.0","url":"https://h/p","size":1})",
        R"({"version":"1.2.0","notes":5,"url":"https://h/p","size":1,"signature":"x"})",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_manifest(text, false)) << text;
    EXPECT_TRUE(parse_manifest(R"({"version":"1.2.0","url":"https://h/p","size":1073741824,"signature":"x"})",
                               false));
}

TEST(Minisign, ConfiguredKeyIsDecodedTwice) {
    // The compiled-in key: Base64 of the public-key file, whose key line is Base64 again.
    auto key = services::update::decode_configured_public_key(app::compiled_updater_config().pubkey);
    ASSERT_TRUE(key) << key.error().full_text();
    // The file names the key id 796BC61F27EB8EDE; it is stored little-endian.
    const std::array<uint8_t, 8> id = {0xDE, 0x8E, 0xEB, 0x27, 0x1F, 0xC6, 0x6B, 0x79};
    EXPECT_EQ(key->key_id, id);

    EXPECT_FALSE(services::update::decode_configured_public_key("not base64!"));
    EXPECT_FALSE(services::update::parse_public_key_file("untrusted comment: x\n"));
    EXPECT_FALSE(services::update::parse_public_key_file("untrusted comment: x\nQUJD\n"));
}

TEST(Minisign, TrustedCommentVersionField) {
    using services::update::trusted_comment_version;
    EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:a.exe\tversion:1.2.0"), "1.2.0");
    EXPECT_EQ(trusted_comment_version("version:1.2.0"), "1.2.0");
    EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:version:9.9.9"), "");
    EXPECT_EQ(trusted_comment_version("timestamp:1 version:1.2.0"), "");
}

}  // namespace
}  // namespace velmora
