// read_file's refusals, the same on both lanes.
#include "platform/file_system.h"

namespace velmora::platform {

Error not_a_regular_file_error() {
    return Error("不是普通文件，拒绝读取");
}

Error file_too_large_error(uint64_t size, uint64_t max_bytes) {
    return Error("文件过大，拒绝读取（" + std::to_string(size) + " 字节，上限 " + std::to_string(max_bytes) +
                 " 字节）");
}

}  // namespace velmora::platform
