// The system-space analysis on simulated machines: sparse hibernation and page files of the
// sizes that matter, the page file named by the registry or found by search, vssadmin's
// answers, and the elevation setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/system_space.h"
#include "support/canned_tool.h"
#include "support/registry_fixture.h"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t MiB = 1ull << 20;

// A sparse file of `bytes` at the host path (its folders made).
void sparse(const fs::path& host, uint64_t bytes) {
    fs::create_directories(host.parent_path());
    std::ofstream(host).close();
    ASSERT_EQ(::truncate(host.c_str(), static_cast<off_t>(bytes)), 0) << host;
}

struct Machine {
    const char* name;
    uint64_t hiberfil_mb;                 // 0: none
    const char* page_reg;                 // registry fixture, or none
    std::vector<std::string> page_files;  // host paths below the machine ("C/pagefile.sys")
    const char* storage;                  // vssadmin transcript
    int storage_exit;
    const char* elevation;
    const char* expected;  // the whole answer
};

TEST(SystemSpacePosix, WholeAnswerPerMachine) {
    const std::string fixed_notes =
        R"("Windows 更新组件存储（WinSxS）可通过 DISM 组件清理回收空间，该操作可能需要 10-30 分钟，建议在空闲时段执行",)"
        R"("系统磁盘清理（cleanmgr）将调用 Windows 自带清理工具，覆盖临时文件、缩略图、系统缓存等常规类别")";
    const Machine machines[] = {
        {"large hibernation file, page file from the multi-string",
         8192,
         "page-files-multi.reg",
         {"C/pagefile.sys", "D/pagefile.sys", "C/swapfile.sys"},
         "vss-shadowstorage-en.txt",
         0,
         "elevated",
         R"({"hiberfil_exists":true,"hiberfil_size_mb":8192,"pagefile_path":"C:\\pagefile.sys","pagefile_size_mb":4096,)"
         R"("vss_used_mb":16057,"vss_limit_mb":null,"is_admin":true,"dism_reclaimable_mb":null,"notes":[)"
         R"("检测到休眠文件 hiberfil.sys 占用约 8.0 GB，占用较大，建议执行“关闭休眠”释放该空间（关闭后“休眠/快速启动”功能将不可用）",)"
         R"("页面文件 C:\\pagefile.sys 占用约 4.0 GB；页面文件承载系统虚拟内存，不建议直接删除",)"
         R"("交换文件 swapfile.sys 占用约 4096 MB，由系统 UWP 应用托管使用，体积小且无法安全关闭，无需处理",)"
         R"("卷影副本（系统还原点）已占用约 15.7 GB，建议执行“收敛还原点空间”释放超出 2GB 的部分（会缩减但不删除全部还原点）",)"},
        {"smaller hibernation file, binary value: the page file on D: is searched for",
         8191,
         "page-files-binary.reg",
         {"D/pagefile.sys"},
         "vss-shadowstorage-zh.txt",
         1,
         "not_elevated",
         R"({"hiberfil_exists":true,"hiberfil_size_mb":8191,"pagefile_path":"D:\\pagefile.sys","pagefile_size_mb":4096,)"
         R"("vss_used_mb":20685,"vss_limit_mb":39014,"is_admin":false,"dism_reclaimable_mb":null,"notes":[)"
         R"("检测到休眠文件 hiberfil.sys 占用约 8.0 GB，如不使用“休眠/快速启动”功能，可执行“关闭休眠”释放该空间",)"
         R"("页面文件 D:\\pagefile.sys 占用约 4.0 GB；页面文件承载系统虚拟内存，不建议直接删除",)"
         R"("vssadmin 查询返回非零状态，卷影副本数据可能不完整",)"
         R"("当前未以管理员身份运行，部分探测结果可能不完整，且无法执行深度清理动作，请以管理员身份重启应用",)"},
        {"nothing there, vssadmin says nothing usable, elevation unknown",
         0,
         nullptr,
         {},
         "vss-none-en.txt",
         0,
         "query_fails",
         R"({"hiberfil_exists":false,"hiberfil_size_mb":null,"pagefile_path":null,"pagefile_size_mb":null,)"
         R"("vss_used_mb":null,"vss_limit_mb":null,"is_admin":false,"dism_reclaimable_mb":null,"notes":[)"
         R"("未检测到休眠文件（hiberfil.sys），休眠功能可能已关闭，无需处理",)"
         R"("未探测到页面文件（可能由系统自动管理在其它位置），无需处理",)"
         R"("无法解析卷影副本存储信息（vssadmin 输出格式异常），可稍后重试",)"
         R"("当前未以管理员身份运行，部分探测结果可能不完整，且无法执行深度清理动作，请以管理员身份重启应用",)"},
    };
    for (const auto& m : machines) {
        testing::ToolMachine machine;
        const fs::path root = machine.host_root();
        fs::create_directories(root / "D");
        std::ofstream(root / "machine.json") << "{\"elevation\": \"" << m.elevation << "\"}";
        if (m.hiberfil_mb) sparse(root / "C" / "hiberfil.sys", m.hiberfil_mb * MiB + 123);
        for (const auto& p : m.page_files) sparse(root / p, 4096 * MiB);
        std::optional<testing::RegistryFixture> reg;
        if (m.page_reg) {
            reg.emplace(std::string(VELMORA_TEST_FIXTURES) + "/system/" + m.page_reg,
                        platform::RegistryRoot::LocalMachine, std::vector<std::string>{});
            ASSERT_EQ(reg->error(), "");
        }
        auto storage = testing::tool_fixture(m.storage);
        ASSERT_TRUE(storage);
        testing::CannedBehaviour vss;
        vss.exit_code = 99;
        vss.cases = {{"list shadowstorage /for=C:", *storage, "", m.storage_exit, 0, 0, {}}};
        ASSERT_TRUE(testing::install_canned_tool("vssadmin.exe", vss));

        const std::string expected = std::string(m.expected) + fixed_notes + "]}";
        EXPECT_EQ(to_json(analyze_system_space()).dump(), Json::parse(expected).dump()) << m.name;
    }
}

}  // namespace
}  // namespace velmora::commands
