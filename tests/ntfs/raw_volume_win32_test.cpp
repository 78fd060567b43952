// Windows lane, run by tests/ntfs/wine-raw-volume.sh: drive D: is backed by an NTFS image, so
// the index is read through CreateFileW / ReadFile / DeviceIoControl on "\\.\D:".
#include <gtest/gtest.h>

#include <cstdlib>

#include "ntfs/ntfs_test_support.h"
#include "platform/mft.h"
#include "platform/ntfs.h"
#include "support/event_recorder.h"
#include "support/subprocess.h"

namespace velmora::ntfs_test {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class RawVolume : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = env("VELMORA_NTFS_RAW_DRIVE");
        image_ = env("VELMORA_NTFS_RAW_IMAGE");
        if (drive_.empty() || image_.empty()) GTEST_SKIP() << "run by tests/ntfs/wine-raw-volume.sh";
        drive_ += ":";
    }
    std::string drive_, image_;
};

TEST_F(RawVolume, TheIndexReadThroughWin32EqualsTheOracle) {
    testing::LogRecorder log;
    auto index = platform::mft::read_mft_index(drive_);
    ASSERT_TRUE(index.ok()) << index.error().display();
    // The same bytes read from the image file directly give the same index.
    MemoryVolume memory(std::make_shared<const Bytes>(load_image(image_)));
    auto direct = platform::mft::read_mft_from_volume(memory);
    ASSERT_TRUE(direct.ok()) << direct.error().display();
    ASSERT_EQ(index->records.size(), direct->records.size());
    for (size_t i = 0; i < direct->records.size(); ++i) {
        const auto& a = index->records[i];
        const auto& b = direct->records[i];
        ASSERT_TRUE(a.name == b.name && a.frn == b.frn && a.parent_frn == b.parent_frn && a.size == b.size &&
                    a.is_dir == b.is_dir)
            << i << ": " << a.name << " / " << b.name;
    }
    EXPECT_TRUE(index->file_sizes);
    expect_matches_oracle(index.value(), image_);
    EXPECT_TRUE(log.contains(log::Level::Info, "[PERF] MFT 直读完成："));
}

TEST_F(RawVolume, JournalControlCallsAreRefusedUnderWine) {
    // Wine answers the volume control calls with ERROR_NOT_SUPPORTED (50).
    auto volume = platform::open_volume_read(drive_);
    ASSERT_TRUE(volume.ok()) << volume.error().display();
    auto created = platform::create_usn_journal(*volume.value());
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().code, "0x80070032");
    EXPECT_NE(created.error().display().find("DeviceIoControl(FSCTL_CREATE_USN_JOURNAL) 失败: "),
              std::string::npos);
    auto index = platform::enumerate_usn(drive_);
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().kind, platform::NtfsError::Kind::Api) << index.error().display();
    EXPECT_EQ(index.error().code, "0x80070032");
    EXPECT_NE(index.error().display().find("DeviceIoControl(FSCTL_ENUM_USN_DATA) 失败: "), std::string::npos);
    EXPECT_GE(platform::activate_usn_on_fixed_drives(), 1u);
    auto mode = velmora::testing::run_program(velmora::testing::product_exe(), {"--activate-usn"});
    EXPECT_EQ(mode.exit_code, 1);
    EXPECT_EQ(mode.out, "");
}

TEST_F(RawVolume, DriverFallsBackAndReportsTheJournalError) {
    // C: of the Wine prefix is a folder, not an NTFS device: the MFT read fails and the driver
    // reports what the journal enumeration says.
    testing::LogRecorder log;
    auto index = platform::build_volume_index("C:");
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().kind, platform::NtfsError::Kind::Api);
    EXPECT_EQ(index.error().display(),
              "NTFS API 错误 (0x80070032): DeviceIoControl(FSCTL_ENUM_USN_DATA) 失败: " +
                  platform::system_error_message(50) + " (0x80070032)");
    EXPECT_TRUE(log.contains(log::Level::Warn, "），回退 USN 枚举"));
    EXPECT_TRUE(log.contains(log::Level::Warn, "USN Journal 激活失败（Journal 可能已存在，继续尝试枚举）: "));
}

}  // namespace
}  // namespace velmora::ntfs_test
