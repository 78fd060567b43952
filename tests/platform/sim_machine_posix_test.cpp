// The simulated machine: how Windows paths map onto the host folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/file_system.h"
#include "platform/posix/machine_config.h"
#include "platform/posix/machine_extras.h"
#include "platform/posix/sim_machine.h"
#include "platform/restart_delete.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

class SimMachine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-sim-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        outside_ = root_ + "-outside";
        fs::create_directories(root_ + "/C/Windows/Temp");
        fs::create_directories(root_ + "/C/Users/张三/AppData");
        fs::create_directories(root_ + "/D/data");
        fs::create_directories(outside_);
        std::ofstream(root_ + "/C/Windows/Temp/a.txt") << "abc";
        std::ofstream(outside_ + "/secret.txt") << "host";
        fs::create_directory_symlink(outside_, root_ + "/C/link_out");
        fs::create_directory_symlink(root_ + "/C/Windows", root_ + "/C/link_in");
        fs::create_symlink(outside_ + "/secret.txt", root_ + "/C/file_out.txt");
        ::setenv("VELMORA_SIM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VELMORA_SIM_ROOT");
        fs::remove_all(root_);
        fs::remove_all(outside_);
    }
    std::string root_, outside_;
};

TEST_F(SimMachine, MapsPathsWithoutRegardToCase) {
    struct Case {
        const char* windows;
        const char* host;  // relative to the machine root; nullptr: "not found"
    };
    const Case cases[] = {
        {"C:\\Windows\\Temp\\a.txt", "C/Windows/Temp/a.txt"},
        {"c:\\WINDOWS\\temp\\A.TXT", "C/Windows/Temp/a.txt"},
        {"C:/Windows/Temp/a.txt", "C/Windows/Temp/a.txt"},
        {"\\\\?\\C:\\Windows\\Temp", "C/Windows/Temp"},
        {"C:\\Windows\\.\\Temp\\..\\Temp\\\\a.txt", "C/Windows/Temp/a.txt"},
        {"C:\\Users\\张三\\AppData\\", "C/Users/张三/AppData"},
        {"C:", "C"},
        {"C:\\", "C"},
        {"d:\\DATA", "D/data"},
        {"C:\\link_in\\Temp\\a.txt", "C/link_in/Temp/a.txt"},
        {"", nullptr},
        {"\\Temp", nullptr},
        {"Windows\\Temp", nullptr},
        {"C:Windows", nullptr},
        {"C:\\..", nullptr},
        {"C:\\Windows\\..\\..\\C\\Windows", nullptr},
        {"E:\\x", nullptr},
        {"C:\\Windows\\Missing\\a.txt", nullptr},
        {"C:\\link_out\\secret.txt", nullptr},
        {"C:\\file_out.txt", nullptr},
        {"\\\\.\\C:", nullptr},
    };
    for (const auto& c : cases) {
        auto r = sim::resolve(c.windows, sim::FinalLink::Followed, sim::Missing::NotAllowed);
        if (c.host) {
            ASSERT_TRUE(r.ok()) << c.windows << ": " << r.error().full_text();
            EXPECT_EQ(r->host, root_ + "/" + c.host) << c.windows;
        } else {
            ASSERT_FALSE(r.ok()) << c.windows << " -> " << r->host;
            EXPECT_EQ(fs_error_kind(r.error()), FsErrorKind::NotFound)
                << c.windows << ": " << r.error().full_text();
        }
    }
}

TEST_F(SimMachine, RefusesNamesWindowsRefuses) {
    for (const char* bad : {"C:\\Windows\\a*b", "C:\\a?b", "C:\\a|b", "C:\\x\\a:b"}) {
        auto r = sim::resolve(bad, sim::FinalLink::Followed, sim::Missing::AllAllowed);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(fs_error_kind(r.error()), FsErrorKind::InvalidName) << bad;
    }
}

TEST_F(SimMachine, LinksAreReportedAndNeverFollowedOutOfTheMachine) {
    auto own = symlink_metadata("C:\\link_out");
    ASSERT_TRUE(own.ok()) << own.error().full_text();
    EXPECT_TRUE(own->attributes.is_reparse_point);
    EXPECT_FALSE(own->attributes.is_directory);  // its target is outside the machine

    auto followed = metadata("C:\\link_out");
    ASSERT_FALSE(followed.ok());
    EXPECT_EQ(fs_error_kind(followed.error()), FsErrorKind::NotFound);
    EXPECT_FALSE(read_file("C:\\file_out.txt").ok());
    EXPECT_FALSE(write_file("C:\\file_out.txt", "overwritten").ok());
    EXPECT_FALSE(list_directory("C:\\link_out").ok());

    auto inside = metadata("C:\\link_in");
    ASSERT_TRUE(inside.ok());
    EXPECT_TRUE(inside->attributes.is_directory);
    auto listed = symlink_metadata("C:\\LINK_IN");
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->attributes.is_reparse_point && listed->attributes.is_directory);

    // Removing the link leaves what it points at alone.
    ASSERT_TRUE(remove_file("C:\\file_out.txt").ok());
    ASSERT_TRUE(remove_directory("C:\\link_out").ok());
    EXPECT_TRUE(fs::exists(outside_ + "/secret.txt"));
    std::ifstream in(outside_ + "/secret.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "host");
}

TEST_F(SimMachine, ADriveFolderThatLeadsOutOfTheMachineIsNoDrive) {
    fs::create_directory_symlink(outside_, root_ + "/E");
    for (const char* path : {"E:\\secret.txt", "E:\\", "E:"}) {
        auto r = sim::resolve(path, sim::FinalLink::Followed, sim::Missing::AllAllowed);
        ASSERT_FALSE(r.ok()) << path << " -> " << r->host;
        EXPECT_EQ(fs_error_kind(r.error()), FsErrorKind::NotFound) << path;
    }
    EXPECT_FALSE(read_file("E:\\secret.txt").ok());
    EXPECT_FALSE(list_directory("E:\\").ok());
    EXPECT_FALSE(write_file("E:\\new.txt", "x").ok());
    EXPECT_FALSE(remove_file("E:\\secret.txt").ok());
    EXPECT_FALSE(fs::exists(outside_ + "/new.txt"));
    EXPECT_TRUE(fs::exists(outside_ + "/secret.txt"));

    // A drive folder that is a link inside the machine is still that drive.
    std::ofstream(root_ + "/D/data/x.txt") << "d";
    fs::create_directory_symlink(root_ + "/D/data", root_ + "/F");
    EXPECT_EQ(read_file("F:\\x.txt").value_or("?"), "d");
}

TEST_F(SimMachine, ReadFileTakesOnlyRegularFilesWithinItsBound) {
    ASSERT_EQ(::mkfifo((root_ + "/C/Windows/Temp/pipe").c_str(), 0600), 0);
    // Refused at once: a blocking open would wait for a writer that never comes.
    auto pipe = read_file("C:\\Windows\\Temp\\pipe");
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error().message(), "不是普通文件，拒绝读取");
    EXPECT_FALSE(is_regular_file("C:\\Windows\\Temp\\pipe"));
    EXPECT_FALSE(read_file("C:\\Windows").ok());
    EXPECT_FALSE(is_regular_file("C:\\Windows"));
    EXPECT_FALSE(is_regular_file("C:\\link_in"));
    EXPECT_TRUE(is_regular_file("C:\\Windows\\Temp\\a.txt"));

    EXPECT_EQ(read_file("C:\\Windows\\Temp\\a.txt", 3).value_or("?"), "abc");
    auto large = read_file("C:\\Windows\\Temp\\a.txt", 2);
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().message(), "文件过大，拒绝读取（3 字节，上限 2 字节）");
}

TEST_F(SimMachine, TheStandInsOwnFilesAreReadOnlyWhenRegularAndSmall) {
    ASSERT_EQ(::mkfifo((root_ + "/machine.json").c_str(), 0600), 0);
    auto fifo = sim::load_machine_config();  // at once: nothing ever writes to the pipe
    ASSERT_FALSE(fifo.ok());
    EXPECT_NE(fifo.error().full_text().find("not a regular file"), std::string::npos)
        << fifo.error().full_text();
    fs::remove(root_ + "/machine.json");
    EXPECT_TRUE(sim::load_machine_config().ok());  // none at all is the default machine

    std::ofstream(root_ + "/big") << std::string(100, 'x');
    EXPECT_EQ(sim::read_host_file(root_ + "/big", 100).value_or("?"), std::string(100, 'x'));
    auto big = sim::read_host_file(root_ + "/big", 99);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().code(), EFBIG);
}

TEST_F(SimMachine, EveryReaderOfTheStandInsJsonFilesRefusesAFifoAtOnce) {
    fs::create_directories(root_ + "/registry");
    const std::string pending = root_ + "/registry/PendingFileRenameOperations.json";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"larger than 4 MiB",
         [](const std::string& p) { std::ofstream(p) << "[" << std::string(5 << 20, ' ') << "]"; }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(root_ + "/machine.json");
        c.make(pending);
        auto doc = sim::read_machine_json();  // each at once: nothing ever writes to a pipe
        ASSERT_FALSE(doc.ok());
        EXPECT_EQ(doc.error().message().rfind("machine.json: ", 0), 0u) << doc.error().message();
        auto operations = pending_restart_operations();
        ASSERT_FALSE(operations.ok());
        EXPECT_EQ(operations.error().message().rfind("PendingFileRenameOperations.json: ", 0), 0u);
        fs::remove_all(root_ + "/machine.json");
        fs::remove_all(pending);
    }
    // Missing files are the empty machine and no pending operations.
    EXPECT_TRUE(sim::read_machine_json().ok());
    EXPECT_TRUE(pending_restart_operations().value_or(std::vector<std::string>{"?"}).empty());
}

TEST_F(SimMachine, CreatingReusesComponentsOfOtherCase) {
    ASSERT_TRUE(create_directories("C:\\WINDOWS\\temp\\New\\Deeper").ok());
    EXPECT_TRUE(fs::is_directory(root_ + "/C/Windows/Temp/New/Deeper"));
    ASSERT_TRUE(write_file("c:\\windows\\TEMP\\new\\b.TXT", "x").ok());
    EXPECT_TRUE(fs::exists(root_ + "/C/Windows/Temp/New/b.TXT"));
    ASSERT_TRUE(write_file("C:\\Windows\\Temp\\A.TXT", "replaced").ok());  // the existing a.txt
    EXPECT_EQ(*read_file("C:\\Windows\\Temp\\a.txt"), "replaced");
    EXPECT_FALSE(fs::exists(root_ + "/C/Windows/Temp/A.TXT"));
}

TEST_F(SimMachine, ListsInNtfsOrderByUpperCasedName) {
    fs::create_directories(root_ + "/C/order");
    for (const char* name : {"b.txt", "A.txt", "_x", "a_", "Ä", "z", "Z1", "ä2", "10", "9"})
        std::ofstream(root_ + "/C/order/" + name) << "x";
    auto listing = list_directory("C:\\order");
    ASSERT_TRUE(listing.ok());
    std::vector<std::string> names;
    for (const auto& e : *listing) names.push_back(e.name);
    // Upper-cased UTF-16 units compared as numbers: digits, upper letters, "_", then U+00C4.
    EXPECT_EQ(names,
              (std::vector<std::string>{"10", "9", "A.txt", "a_", "b.txt", "z", "Z1", "_x", "Ä", "ä2"}));
}

TEST_F(SimMachine, HardLinkedNamesShareOneIdentity) {
    std::ofstream(root_ + "/C/one.bin") << "same";
    ASSERT_EQ(::link((root_ + "/C/one.bin").c_str(), (root_ + "/C/two.bin").c_str()), 0);
    auto one = open_read_only("C:\\one.bin");
    auto two = open_read_only("C:\\two.bin");
    ASSERT_TRUE(one.ok()) << one.error().full_text();
    ASSERT_TRUE(two.ok()) << two.error().full_text();
    auto a = (*one)->identity(), b = (*two)->identity();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a->same_file(*b));
    EXPECT_EQ(a->links, 2u);
}

TEST(SimMachineUnset, EveryPathCallSaysTheMachineIsNotSet) {
    ::unsetenv("VELMORA_SIM_ROOT");
    auto r = metadata("C:\\Windows");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("VELMORA_SIM_ROOT"), std::string::npos) << r.error().message();
    EXPECT_FALSE(create_directories("C:\\x").ok());
    EXPECT_FALSE(list_directory("C:\\").ok());
}

}  // namespace
}  // namespace velmora::platform
