#include "platform/ntfs_error.h"

#include <cstdio>

namespace velmora::platform {

uint32_t hresult_of(uint32_t win32_code) {
    return 0x80070000u | (win32_code & 0xFFFFu);
}

std::string hresult_text(uint32_t win32_code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", hresult_of(win32_code));
    return buf;
}

std::string NtfsError::display() const {
    switch (kind) {
        case Kind::Api: return "NTFS API 错误 (" + code + "): " + text;
        case Kind::NotNtfs: return "目标卷不是 NTFS 文件系统（实际为: " + text + "）";
        case Kind::VolumeOpen: return "无法打开卷设备: " + text;
        case Kind::MemoryLimit:
            return "枚举结果超出内存限制: " + std::to_string(used) + " / " + std::to_string(limit) + " 字节";
        case Kind::NoActiveJournal: return "target volume has no active USN Journal (needs activation)";
        case Kind::Mft: return "MFT 直接解析失败: " + text;
        case Kind::Cancelled: return "卷索引构建已取消";
    }
    return text;
}

}  // namespace velmora::platform
