// The simulated machine's hive files: encodings, damage, denied keys, changes between calls and
// the file form written back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/reg_hive.h"
#include "platform/registry.h"
#include "platform/registry_delete.h"
#include "platform/unicode.h"
#include "support/scratch_machine.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::open_registry_key;
using platform::RegistryRoot;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixture_utf16() {
    return read_file(fs::path(VELMORA_TEST_FIXTURES) / "registry" / "facility.reg");
}

std::string to_utf8(const std::string& utf16_with_bom) {
    return platform::utf16le_to_utf8(reinterpret_cast<const uint8_t*>(utf16_with_bom.data()) + 2,
                                     (utf16_with_bom.size() - 2) / 2);
}

class HiveFileTest : public ::testing::Test {
protected:
    testing::ScratchMachine machine_;
    fs::path root_ = ::getenv("VELMORA_SIM_ROOT");

    void write(const std::string& name, const std::string& bytes) {
        fs::create_directories(root_ / "registry");
        std::ofstream(root_ / "registry" / name, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string text_value(RegistryRoot root, std::string_view key, std::string_view name) {
        auto k = open_registry_key(root, key);
        if (!k) return "error " + std::to_string(k.error().code);
        auto v = k->query_value(name, 1024);
        if (!v) return "error " + std::to_string(v.error().code);
        return platform::utf16le_to_utf8(v->data.data(), v->data.size() / 2 - 1);
    }
};

TEST_F(HiveFileTest, AUtf8HiveReadsLikeTheUtf16One) {
    for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF")}) {
        write("HKLM.reg", prefix + to_utf8(fixture_utf16()));
        EXPECT_EQ(text_value(RegistryRoot::LocalMachine, "SOFTWARE\\VelmoraTest\\名称", "值"), "中文");
        EXPECT_EQ(text_value(RegistryRoot::LocalMachine, "SOFTWARE\\VelmoraTest", "Text"),
                  "C:\\Program Files\\App \"quoted\"");
    }
}

TEST_F(HiveFileTest, AMissingHiveIsAnEmptyRoot) {
    auto root = open_registry_key(RegistryRoot::CurrentUser, "");
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root->enum_subkey(0, 256).error().code, platform::kRegNoMoreItems);
    EXPECT_EQ(open_registry_key(RegistryRoot::CurrentUser, "Software").error().code,
              platform::kRegFileNotFound);
}

TEST_F(HiveFileTest, ADamagedHiveFailsEveryCallOnItsRootNamingFileAndLine) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    struct Case {
        std::string text;
        int line;
    };
    const std::vector<Case> cases = {
        {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n", 1},
        {"", 1},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"no closing quote\r\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"bad \\q escape\"\r\n", 4},
        {header + "\"v\"=\"outside a key\"\r\n", 3},
        {header + "[HKEY_CURRENT_USER\\A]\r\n", 3},
        {header + "[HKEY_LOCAL_MACHINE\\A\r\n", 3},
        {header + "[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n", 3},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=dword:123456789\r\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:01,zz\r\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex(x):01\r\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=text\r\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\nstray\r\n", 4},
        {header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"x\"\xff\r\n", 4},
        {std::string("\xFF\xFE") + "W", 0},  // odd UTF-16 length: no line
    };
    write("HKCU.reg", header + "[HKEY_CURRENT_USER\\Fine]\r\n\"v\"=\"ok\"\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write("HKLM.reg", c.text);
        auto key = open_registry_key(RegistryRoot::LocalMachine, "");
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().code, platform::kRegBadDb);
        const std::string where = c.line ? "HKLM.reg:" + std::to_string(c.line) + ":" : "HKLM.reg:";
        EXPECT_NE(key.error().detail.find(where), std::string::npos) << key.error().detail;
        // The other root is untouched.
        EXPECT_EQ(text_value(RegistryRoot::CurrentUser, "Fine", "v"), "ok");
    }
}

TEST_F(HiveFileTest, KeysBeyondWindowsBoundsMakeADamagedHiveThatIsNeverRewritten) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    auto key_line = [](size_t depth, size_t name_length) {
        std::string line = "[HKEY_LOCAL_MACHINE";
        for (size_t i = 0; i < depth; ++i) line += "\\" + std::string(name_length, 'k');
        return line + "]\r\n";
    };
    struct Case {
        const char* name;
        std::string key;
        bool damaged;
    };
    const Case cases[] = {
        {"512 levels", key_line(512, 1), false},     {"513 levels", key_line(513, 1), true},
        {"20,000 levels", key_line(20000, 1), true}, {"400,000 levels", key_line(400000, 1), true},
        {"a name of 255", key_line(2, 255), false},  {"a name of 256", key_line(2, 256), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = header + "[HKEY_LOCAL_MACHINE\\Keep]\r\n\"v\"=\"ok\"\r\n\r\n" + c.key +
                                 "[HKEY_LOCAL_MACHINE\\Gone]\r\n";
        write("HKLM.reg", text);
        auto root = open_registry_key(RegistryRoot::LocalMachine, "");
        ASSERT_EQ(root.ok(), !c.damaged);
        auto deleted = platform::delete_registry_leaf(RegistryRoot::LocalMachine, "", "Gone");
        if (!c.damaged) {
            ASSERT_TRUE(deleted.ok());
            EXPECT_EQ(*deleted, 0u);
            EXPECT_EQ(text_value(RegistryRoot::LocalMachine, "Keep", "v"), "ok");
            continue;
        }
        EXPECT_EQ(root.error().code, platform::kRegBadDb);
        EXPECT_NE(root.error().detail.find("HKLM.reg:6:"), std::string::npos)
            << root.error().detail.substr(0, 200);
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error().code, platform::kRegBadDb);
        EXPECT_EQ(read_file(root_ / "registry" / "HKLM.reg"), text);  // nothing rewritten, nothing lost
    }
}

TEST_F(HiveFileTest, AKeyOpenedBeforeTheHiveWasDamagedFailsToo) {
    write("HKLM.reg", "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"1\"\r\n");
    auto key = open_registry_key(RegistryRoot::LocalMachine, "A");
    ASSERT_TRUE(key.ok());
    write("HKLM.reg", "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"1\r\n");
    EXPECT_EQ(key->query_value("v", 1024).error().code, platform::kRegBadDb);
    EXPECT_EQ(key->enum_subkey(0, 256).error().code, platform::kRegBadDb);
}

TEST_F(HiveFileTest, TheHiveIsReadAgainWhenItsFileChanges) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    write("HKLM.reg", header + "[HKLM\\A]\r\n\"v\"=\"before\"\r\n[HKLM\\A\\Sub]\r\n");
    auto key = open_registry_key(RegistryRoot::LocalMachine, "A");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(text_value(RegistryRoot::LocalMachine, "A", "v"), "before");

    write("HKLM.reg", header + "[HKLM\\A]\r\n\"v\"=\"after, longer\"\r\n");
    auto v = key->query_value("v", 1024);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(platform::utf16le_to_utf8(v->data.data(), v->data.size() / 2 - 1), "after, longer");
    EXPECT_EQ(key->enum_subkey(0, 256).error().code, platform::kRegNoMoreItems);

    write("HKLM.reg", header + "[HKLM\\B]\r\n");
    EXPECT_EQ(key->query_value("v", 1024).error().code, platform::kRegKeyDeleted);
}

TEST_F(HiveFileTest, SubkeysAreOrderedByTheirUpperCasedNamesAsWindowsKeepsThem) {
    // "_" (0x5F) lies between the upper-case and the lower-case letters. (Wine orders by the
    // lower-cased names, so its reg.exe import would list "_Under" first.)
    write("HKLM.reg",
          "Windows Registry Editor Version 5.00\r\n[HKLM\\K\\_Under]\r\n[HKLM\\K\\zeta]\r\n"
          "[HKLM\\K\\Alpha]\r\n");
    auto key = open_registry_key(RegistryRoot::LocalMachine, "K");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->enum_subkey(0, 256)->name, "Alpha");
    EXPECT_EQ(key->enum_subkey(1, 256)->name, "zeta");
    EXPECT_EQ(key->enum_subkey(2, 256)->name, "_Under");
}

TEST_F(HiveFileTest, DeniedKeysAndTheKeysBelowThemAnswerAccessDenied) {
    write("HKLM.reg",
          "Windows Registry Editor Version "
          "5.00\r\n[HKLM\\SOFTWARE\\Locked\\Inner]\r\n[HKLM\\SOFTWARE\\LockedNot]\r\n");
    std::ofstream(root_ / "machine.json")
        << R"({"registry_denied": ["HKEY_LOCAL_MACHINE\\software\\LOCKED"]})";
    EXPECT_EQ(open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\Locked").error().code,
              platform::kRegAccessDenied);
    EXPECT_EQ(open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\Locked\\Inner").error().code,
              platform::kRegAccessDenied);
    EXPECT_EQ(open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\Locked\\Missing").error().code,
              platform::kRegFileNotFound);
    EXPECT_TRUE(open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE\\LockedNot").ok());
    auto parent = open_registry_key(RegistryRoot::LocalMachine, "SOFTWARE");
    ASSERT_TRUE(parent.ok());
    EXPECT_EQ(parent->enum_subkey(0, 256)->name, "Locked");
}

// Keys and values, compared by name, type and bytes.
void expect_same_key(const platform::sim::HiveKey& a, const platform::sim::HiveKey& b) {
    EXPECT_EQ(a.name, b.name);
    ASSERT_EQ(a.values.size(), b.values.size());
    for (size_t i = 0; i < a.values.size(); ++i) {
        EXPECT_EQ(a.values[i].name, b.values[i].name);
        EXPECT_EQ(a.values[i].type, b.values[i].type);
        EXPECT_EQ(a.values[i].data, b.values[i].data);
    }
    ASSERT_EQ(a.subkeys.size(), b.subkeys.size());
    for (auto ia = a.subkeys.begin(), ib = b.subkeys.begin(); ia != a.subkeys.end(); ++ia, ++ib)
        expect_same_key(*ia->second, *ib->second);
}

TEST(HiveText, WhatIsWrittenReadsBackTheSame) {
    const platform::sim::HiveRoot root{u"HKEY_LOCAL_MACHINE", u"HKLM"};
    auto first = platform::sim::parse_hive(fixture_utf16(), root, "facility.reg");
    ASSERT_TRUE(first.ok()) << first.error().full_text();
    const std::string written = platform::sim::write_hive(*first, root);
    auto second = platform::sim::parse_hive(written, root, "written.reg");
    ASSERT_TRUE(second.ok()) << second.error().full_text();
    expect_same_key(first->root, second->root);
}

}  // namespace
}  // namespace velmora
