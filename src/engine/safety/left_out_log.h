// Why a scan leaves items out: one INFO line per item (path, rule id, reason), up to a bound per
// scan so that a scan refusing thousands of items does not flood the session log; the rest are
// only counted and summed up once at the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace velmora::engine {

class LeftOutLog {
public:
    static constexpr size_t kMaxLines = 200;

    // Writes INFO "扫描项不符合清理条件，未列出" with `path`, `rule_id` and `reason` while fewer
    // than kMaxLines were written; counts the item in any case. Safe from several threads.
    void record(std::string_view path, std::string_view rule_id, std::string_view reason);

    // INFO "另有 {n} 项未列出，原因未逐条记录" when n items were recorded past the bound.
    void finish() const;

private:
    std::atomic<size_t> recorded_{0};
};

}  // namespace velmora::engine
