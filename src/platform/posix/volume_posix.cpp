// The volume facility of the simulated machine.
//
// Under the machine folder named by VELMORA_SIM_ROOT (see sim_machine.h and machine_config.h for
// the drives themselves):
//   images/<L>.img          optional raw image of drive L: (may be a symlink to the image file);
//                           "\\.\L:" reads it
//   journal/<L>.active      the change journal of L: is active (created by FSCTL_CREATE_USN_JOURNAL)
//   journal/<L>.deny-write  the read-write open of "\\.\L:" is refused with access denied
//
// A volume can be opened when the machine has the drive and the process counts as elevated
// (machine.json's "elevation"); otherwise the open is refused with access denied, as Windows
// refuses a raw volume handle to a process without administrator rights. Raw reads need an
// image and must be 512-byte aligned, like a real device. FSCTL_ENUM_USN_DATA is refused with
// ERROR_INVALID_FUNCTION until the journal is active; then it lists the drive folder's entries
// as USN_RECORD_V2 records: the root is record 5, every other entry gets a record number from 64
// up in breadth-first order of sorted names (sequence number 1).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/elevation.h"
#include "platform/little_endian.h"
#include "platform/posix/machine_config.h"
#include "platform/posix/sim_machine.h"
#include "platform/unicode.h"
#include "platform/volume.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

Error win32_error(std::string message, uint32_t code) {
    Error e(std::move(message));
    e.set_code(static_cast<int>(code));
    return e;
}

std::optional<fs::path> sim_root() {
    const char* root = std::getenv("VELMORA_SIM_ROOT");
    if (!root || !*root) return std::nullopt;
    return fs::path(root);
}

// The drive letter of "\\.\X:", upper case.
std::optional<char> letter_of(std::string_view text) {
    if (text.size() != 6 || text.substr(0, 4) != "\\\\.\\" || text[5] != ':') return std::nullopt;
    char c = text[4];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return c;
}

// The host folder of the drive, when it has one.
std::optional<fs::path> drive_folder(char letter) {
    auto host =
        sim::resolve(std::string(1, letter) + ":\\", sim::FinalLink::Followed, sim::Missing::NotAllowed);
    if (!host) return std::nullopt;
    return fs::path(host->drive_folder);
}

fs::path image_path(const fs::path& root, char letter) {
    return root / "images" / (std::string(1, letter) + ".img");
}
fs::path journal_flag(const fs::path& root, char letter, const char* suffix) {
    return root / "journal" / (std::string(1, letter) + suffix);
}

bool drive_present(char letter) {
    auto config = sim::load_machine_config();
    return config && sim::find_drive(*config, letter).has_value();
}

bool elevated() {
    auto yes = is_elevated();
    return yes && yes.value();
}

uint32_t errno_to_win32(int err) {
    switch (err) {
        case ENOENT: return kErrorFileNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case EINVAL: return kErrorInvalidParameter;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

struct JournalEntry {
    uint64_t record = 0;
    uint64_t parent_record = 0;
    bool is_dir = false;
    std::u16string name;
};

class SimVolume final : public Volume {
public:
    SimVolume(fs::path root, char letter, int fd, VolumeAccess access)
        : root_(std::move(root)), letter_(letter), fd_(fd), access_(access) {}
    ~SimVolume() override {
        if (fd_ >= 0) ::close(fd_);
    }

    Status seek(uint64_t offset) override {
        if (fd_ < 0) return {};  // positioning works; the read is what a drive without image refuses
        if (offset > static_cast<uint64_t>(INT64_MAX) ||
            ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
            return win32_error("lseek", kErrorInvalidParameter);
        return {};
    }

    Result<size_t> read(void* buffer, size_t length) override {
        if (fd_ < 0) return win32_error("没有卷映像", kErrorInvalidFunction);
        off_t pos = ::lseek(fd_, 0, SEEK_CUR);
        if (pos < 0 || pos % 512 != 0 || length % 512 != 0)
            return win32_error("未按扇区对齐的卷读取", kErrorInvalidParameter);
        for (;;) {
            ssize_t n = ::read(fd_, buffer, length);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return win32_error(std::strerror(errno), errno_to_win32(errno));
        }
    }

    Result<std::unique_ptr<Volume>> duplicate() override {
        int fd = -1;
        if (fd_ >= 0) {
            fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) return win32_error(std::strerror(errno), errno_to_win32(errno));
        }
        return std::unique_ptr<Volume>(std::make_unique<SimVolume>(root_, letter_, fd, access_));
    }

    Result<size_t> control(uint32_t code, const void* in, size_t in_length, void* out,
                           size_t out_length) override {
        if (code == kFsctlCreateUsnJournal) {
            if (access_ != VolumeAccess::ReadWrite || in_length < 16)
                return win32_error("FSCTL_CREATE_USN_JOURNAL", kErrorAccessDenied);
            std::error_code ec;
            fs::create_directories(root_ / "journal", ec);
            std::ofstream(journal_flag(root_, letter_, ".active")).put('1');
            if (!fs::exists(journal_flag(root_, letter_, ".active"), ec))
                return win32_error("FSCTL_CREATE_USN_JOURNAL", 31);
            return size_t{0};
        }
        if (code == kFsctlEnumUsnData)
            return enumerate(in, in_length, static_cast<uint8_t*>(out), out_length);
        return win32_error("unknown control code", kErrorInvalidFunction);
    }

private:
    Result<size_t> enumerate(const void* in, size_t in_length, uint8_t* out, size_t out_length) {
        if (in_length < 28 || out_length < 8)
            return win32_error("FSCTL_ENUM_USN_DATA", kErrorInvalidParameter);
        std::error_code ec;
        if (!fs::exists(journal_flag(root_, letter_, ".active"), ec))
            return win32_error("FSCTL_ENUM_USN_DATA", kErrorInvalidFunction);
        if (!entries_) entries_ = walk();
        uint64_t start = 0;
        std::memcpy(&start, in, 8);
        start &= 0xFFFFFFFFFFFFull;
        auto it = std::lower_bound(entries_->begin(), entries_->end(), start,
                                   [](const JournalEntry& e, uint64_t s) { return e.record < s; });
        if (it == entries_->end()) return win32_error("FSCTL_ENUM_USN_DATA", kErrorHandleEof);
        size_t pos = 8;
        uint64_t next = start;
        for (; it != entries_->end(); ++it) {
            size_t name_bytes = it->name.size() * 2;
            size_t length = (60 + name_bytes + 7) & ~size_t{7};
            if (pos + length > out_length) break;
            uint8_t* r = out + pos;
            std::memset(r, 0, length);
            put32(r + 0, static_cast<uint32_t>(length));
            put16(r + 4, 2);
            put64(r + 8, (uint64_t{1} << 48) | it->record);
            put64(r + 16, it->parent_record == 5 ? ((uint64_t{5} << 48) | 5)
                                                 : ((uint64_t{1} << 48) | it->parent_record));
            put32(r + 52, it->is_dir ? 0x10 : 0x20);
            put16(r + 56, static_cast<uint16_t>(name_bytes));
            put16(r + 58, 60);
            std::memcpy(r + 60, it->name.data(), name_bytes);
            pos += length;
            next = it->record + 1;
        }
        if (pos == 8) return win32_error("FSCTL_ENUM_USN_DATA", kErrorInvalidParameter);  // buffer too small
        put64(out, next);
        return pos;
    }

    std::vector<JournalEntry> walk() const {
        std::vector<JournalEntry> entries;
        std::deque<std::pair<fs::path, uint64_t>> queue;
        if (auto folder = drive_folder(letter_)) queue.emplace_back(*folder, 5);
        uint64_t next_record = 64;
        while (!queue.empty()) {
            auto [dir, record] = queue.front();
            queue.pop_front();
            std::error_code ec;
            std::vector<fs::directory_entry> children;
            for (fs::directory_iterator d(dir, ec), end; !ec && d != end; d.increment(ec))
                children.push_back(*d);
            std::sort(children.begin(), children.end(),
                      [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
            for (const auto& child : children) {
                JournalEntry e;
                e.record = next_record++;
                e.parent_record = record;
                e.is_dir = child.is_directory(ec) && !child.is_symlink(ec);
                e.name = utf8_to_utf16(child.path().filename().string());
                if (e.is_dir) queue.emplace_back(child.path(), e.record);
                entries.push_back(std::move(e));
            }
        }
        return entries;
    }

    fs::path root_;
    char letter_;
    int fd_;
    VolumeAccess access_;
    std::optional<std::vector<JournalEntry>> entries_;
};

}  // namespace

Result<std::unique_ptr<Volume>> open_volume(std::string_view device_path, VolumeAccess access) {
    auto root = sim_root();
    auto letter = letter_of(device_path);
    if (!root || !letter || !drive_present(*letter)) return win32_error("卷不存在", kErrorFileNotFound);
    std::error_code ec;
    if (!elevated() ||
        (access == VolumeAccess::ReadWrite && fs::exists(journal_flag(*root, *letter, ".deny-write"), ec)))
        return win32_error("拒绝访问", kErrorAccessDenied);
    int fd = -1;
    fs::path image = image_path(*root, *letter);
    if (fs::exists(image, ec)) {
        fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return win32_error(std::strerror(errno), errno_to_win32(errno));
    }
    return std::unique_ptr<Volume>(std::make_unique<SimVolume>(*root, *letter, fd, access));
}

std::string system_error_message(uint32_t code) {
    switch (code) {
        case kErrorInvalidFunction: return "函数不正确。";
        case kErrorFileNotFound: return "系统找不到指定的文件。";
        case kErrorPathNotFound: return "系统找不到指定的路径。";
        case kErrorAccessDenied: return "拒绝访问。";
        case kErrorInvalidHandle: return "句柄无效。";
        case kErrorHandleEof: return "已到文件结尾。";
        case kErrorNotSupported: return "不支持该请求。";
        case kErrorInvalidParameter: return "参数错误。";
        default: return "未知错误 " + std::to_string(code) + "。";
    }
}

}  // namespace velmora::platform
