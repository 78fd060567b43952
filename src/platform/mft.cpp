#include "platform/mft.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "platform/mft_format.h"
#include "platform/ntfs.h"
#include "platform/thread.h"
#include "platform/unicode.h"
#include "utils/fatal.h"
#include "utils/log.h"
#include "utils/worker_pool.h"

namespace velmora::platform::mft {
namespace {

using namespace format;

static constexpr std::string_view kLogTarget = "velmora::platform::mft";

std::string format_mb(uint64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

std::string format_duration(std::chrono::steady_clock::duration d) {
    double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    char buf[64];
    if (ns >= 1e9)
        std::snprintf(buf, sizeof buf, "%.2fs", ns / 1e9);
    else if (ns >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2fms", ns / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.2fµs", ns / 1e3);
    return buf;
}

// A bounded first-in first-out channel between the reader thread and the consumer.
class ChunkChannel {
public:
    explicit ChunkChannel(size_t capacity) : capacity_(capacity) {}

    // False when the receiving end is gone.
    bool send(std::vector<uint8_t> chunk) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return receiver_gone_ || queue_.size() < capacity_; });
        if (receiver_gone_) return false;
        queue_.push_back(std::move(chunk));
        data_.notify_one();
        return true;
    }
    // Empty when the sending end is closed and everything was taken.
    std::optional<std::vector<uint8_t>> receive() {
        std::unique_lock lock(mutex_);
        data_.wait(lock, [&] { return sender_closed_ || !queue_.empty(); });
        if (queue_.empty()) return std::nullopt;
        auto chunk = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
        return chunk;
    }
    void close_sender() {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
        data_.notify_all();
    }
    void close_receiver() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
        space_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable space_, data_;
    std::deque<std::vector<uint8_t>> queue_;
    size_t capacity_;
    bool sender_closed_ = false;
    bool receiver_gone_ = false;
};

struct ReaderOutcome {
    std::optional<NtfsError> error;
    bool panicked = false;
};

void mft_reader_thread(std::unique_ptr<Volume> volume, const std::vector<DataRun>& runs,
                       uint32_t cluster_size, uint32_t record_size, ChunkChannel& channel,
                       ReaderOutcome& outcome) {
    const bool finished = run_guarded([&] {
        const size_t chunk_size = record_size * std::max<size_t>(1, kChunkTarget / record_size);
        for (const DataRun& run : runs) {
            uint64_t bytes = run.length * cluster_size;  // checked when the runs were decoded
            uint64_t offset = static_cast<uint64_t>(run.start_cluster) * cluster_size;
            while (bytes > 0) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_size, bytes));
                std::vector<uint8_t> chunk(n, 0);
                if (!run.sparse) {
                    auto read = read_volume_at(*volume, offset, chunk);
                    if (!read) {
                        outcome.error = read.error();
                        return;
                    }
                    offset += n;
                }
                bytes -= n;
                if (!channel.send(std::move(chunk))) return;  // the consumer has gone
            }
        }
    });
    outcome.panicked = !finished;
    volume.reset();
    channel.close_sender();
}

// Reads `length` bytes at `offset` of the volume through whole 4096-byte units, so that the read
// is sector-aligned on 512-byte and 4096-byte sector disks alike.
NtfsResult<std::vector<uint8_t>> read_aligned(Volume& volume, uint64_t offset, size_t length) {
    uint64_t start = offset / kIoUnit * kIoUnit;
    uint64_t end = 0;
    if (add_overflows(offset, length, end) || add_overflows(end, kIoUnit - 1, end))
        return NtfsError::mft("卷读取偏移溢出（偏移 " + std::to_string(offset) + "）");
    end = end / kIoUnit * kIoUnit;
    std::vector<uint8_t> window(static_cast<size_t>(end - start));
    auto read = read_volume_at(volume, start, window);
    if (!read) return read.error();
    return std::vector<uint8_t>(window.begin() + static_cast<ptrdiff_t>(offset - start),
                                window.begin() + static_cast<ptrdiff_t>(offset - start + length));
}

uint64_t mapped_clusters(const std::vector<DataRun>& runs) {
    uint64_t total = 0;
    for (const auto& r : runs) total += r.length;  // bounded by the volume when decoded
    return total;
}

// Reads `length` bytes at `stream_offset` of a stream mapped by `runs`.
NtfsResult<std::vector<uint8_t>> read_stream(Volume& volume, const std::vector<DataRun>& runs,
                                             uint32_t cluster_size, uint64_t stream_offset, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    uint64_t run_start = 0;  // stream byte offset of the current run
    for (const DataRun& run : runs) {
        uint64_t run_bytes = run.length * cluster_size;
        uint64_t run_end = run_start + run_bytes;
        while (out.size() < length && stream_offset + out.size() >= run_start &&
               stream_offset + out.size() < run_end) {
            uint64_t pos = stream_offset + out.size();
            size_t piece = static_cast<size_t>(std::min<uint64_t>(run_end - pos, length - out.size()));
            if (run.sparse) {
                out.insert(out.end(), piece, 0);
            } else {
                auto bytes = read_aligned(
                    volume, static_cast<uint64_t>(run.start_cluster) * cluster_size + (pos - run_start),
                    piece);
                if (!bytes) return bytes.error();
                out.insert(out.end(), bytes->begin(), bytes->end());
            }
        }
        run_start = run_end;
        if (out.size() == length) break;
    }
    if (out.size() < length) return NtfsError::mft("$MFT 数据流 runlist 解析失败");
    return out;
}

constexpr size_t kReaderStack = 1 << 20;

const char* const kNoData = "$MFT 记录中未找到非驻留 $DATA 属性";
const char* const kBadRuns = "$MFT 数据流 runlist 解析失败";

// Finds the unnamed non-resident $DATA attribute of a $MFT record whose first VCN is `vcn` and
// appends its runs. Returns false when there is none or its runs are malformed.
enum class RunsFound { Missing, Bad, Ok };
RunsFound mft_data_runs(const uint8_t* rec, size_t size, uint64_t vcn, uint64_t volume_clusters,
                        std::vector<DataRun>& runs, const uint8_t** attribute = nullptr) {
    RunsFound result = RunsFound::Missing;
    for_each_attribute(rec, size, [&](const Attribute& a) {
        if (a.type != kAttrData || !a.non_resident || a.name_length != 0) return true;
        if (a.length < 0x40 || le64(a.p + 0x10) != vcn) return true;
        uint16_t list = le16(a.p + 0x20);
        if (list >= a.length) return false;  // Missing
        result = decode_runs({a.p + list, a.length - list}, volume_clusters, runs) ? RunsFound::Ok
                                                                                   : RunsFound::Bad;
        if (attribute) *attribute = a.p;
        return false;
    });
    return result;
}

// Follows the $MFT's attribute list to the extension records that hold the rest of its mapping.
NtfsStatus follow_mft_attribute_list(Volume& volume, const VolumeGeometry& g, const uint8_t* rec0,
                                     uint64_t needed_clusters, std::vector<DataRun>& runs) {
    const uint64_t volume_clusters = g.volume_bytes / g.cluster_size;
    std::vector<uint8_t> list;
    bool found = false;
    NtfsStatus failure;
    for_each_attribute(rec0, g.record_size, [&](const Attribute& a) {
        if (a.type != kAttrAttributeList) return true;
        found = true;
        if (auto value = resident_value(a)) {
            list.assign(value->begin(), value->end());
        } else if (a.non_resident && a.length >= 0x40 && le16(a.p + 0x20) < a.length) {
            std::vector<DataRun> list_runs;
            uint64_t size = le64(a.p + 0x30);
            uint16_t off = le16(a.p + 0x20);
            if (size > (1u << 20) || !decode_runs({a.p + off, a.length - off}, volume_clusters, list_runs)) {
                failure = NtfsError::mft(kBadRuns);
                return false;
            }
            auto bytes = read_stream(volume, list_runs, g.cluster_size, 0, static_cast<size_t>(size));
            if (!bytes)
                failure = bytes.error();
            else
                list = std::move(bytes.value());
        } else {
            failure = NtfsError::mft(kBadRuns);
        }
        return false;
    });
    if (!failure) return failure;
    if (!found) return NtfsStatus{};

    struct Piece {
        uint64_t vcn;
        FileReference where;
    };
    std::vector<Piece> pieces;
    for (size_t off = 0; off + 26 <= list.size();) {
        const uint8_t* e = list.data() + off;
        uint16_t len = le16(e + 4);
        if (len < 26 || len > list.size() - off) break;
        if (le32(e) == kAttrData && e[6] == 0 && le64(e + 8) != 0)
            pieces.push_back({le64(e + 8), le64(e + 0x10)});
        off += len;
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.vcn < b.vcn; });
    for (const Piece& piece : pieces) {
        uint64_t have = mapped_clusters(runs);
        if (piece.vcn < have) continue;
        if (piece.vcn > have || have >= needed_clusters) break;
        uint64_t offset = 0;
        if (mul_overflows(number_value(record_number_of(piece.where)), g.record_size, offset) ||
            offset + g.record_size > have * g.cluster_size)
            return NtfsError::mft(kBadRuns);
        auto rec = read_stream(volume, runs, g.cluster_size, offset, g.record_size);
        if (!rec) return rec.error();
        apply_fixups(rec->data(), rec->size(), g.record_size);
        if (std::memcmp(rec->data(), "FILE", 4) != 0 ||
            record_number_of(le64(rec->data() + 0x20)) != RecordNumber{0})
            return NtfsError::mft(kBadRuns);
        if (mft_data_runs(rec->data(), rec->size(), piece.vcn, volume_clusters, runs) != RunsFound::Ok)
            return NtfsError::mft(kBadRuns);
    }
    return NtfsStatus{};
}

struct MftLayout {
    VolumeGeometry geometry;
    std::vector<DataRun> runs;
    uint64_t size = 0;
};

NtfsResult<MftLayout> read_layout(Volume& volume) {
    std::vector<uint8_t> boot(kIoUnit);
    auto read = read_volume_at(volume, 0, boot);
    if (!read) return read.error();
    auto geometry = parse_boot_sector({boot.data(), 512});
    if (!geometry) return geometry.error();
    MftLayout layout;
    layout.geometry = geometry.value();
    const VolumeGeometry& g = layout.geometry;
    const uint64_t volume_clusters = g.volume_bytes / g.cluster_size;

    uint64_t rec0_offset = 0;
    if (mul_overflows(g.mft_start_cluster, g.cluster_size, rec0_offset) || rec0_offset > g.volume_bytes ||
        g.volume_bytes - rec0_offset < g.record_size)
        return NtfsError::mft("$MFT 记录不完整");
    auto rec0 = read_aligned(volume, rec0_offset, g.record_size);
    if (!rec0) return rec0.error();
    std::vector<uint8_t>& rec = rec0.value();
    apply_fixups(rec.data(), rec.size(), g.record_size);
    if (rec.size() < 56) return NtfsError::mft("$MFT 记录不完整");

    const uint8_t* data_attr = nullptr;
    switch (mft_data_runs(rec.data(), rec.size(), 0, volume_clusters, layout.runs, &data_attr)) {
        case RunsFound::Missing: return NtfsError::mft(kNoData);
        case RunsFound::Bad: return NtfsError::mft(kBadRuns);
        case RunsFound::Ok: break;
    }
    // When the first extent list does not map the whole allocation, the rest of the mapping is
    // in extension records named by the attribute list.
    uint64_t allocated = le64(data_attr + 0x28);
    uint64_t needed = allocated / g.cluster_size + (allocated % g.cluster_size ? 1 : 0);
    if (mapped_clusters(layout.runs) < needed) {
        auto followed = follow_mft_attribute_list(volume, g, rec.data(), needed, layout.runs);
        if (!followed) return followed.error();
        uint64_t mapped = mapped_clusters(layout.runs);
        if (mapped < needed)
            return NtfsError::mft("$MFT 数据流映射不完整：已映射 " + std::to_string(mapped * g.cluster_size) +
                                  " 字节，分配 " + std::to_string(allocated) + " 字节");
    }
    uint64_t clusters = mapped_clusters(layout.runs);
    if (mul_overflows(clusters, g.cluster_size, layout.size) || layout.size < g.record_size ||
        layout.size > kMaxMftBytes)
        return NtfsError::mft("$MFT 数据流大小异常: " + std::to_string(layout.size) + " 字节（上限 " +
                              std::to_string(kMaxMftBytes) + "）");
    return layout;
}

NtfsResult<VolumeIndex> stream_records(Volume& volume, const MftLayout& layout, uint64_t max_records) {
    const VolumeGeometry& g = layout.geometry;
    auto duplicate = volume.duplicate();
    if (!duplicate)
        return NtfsError::api(hresult_text(static_cast<uint32_t>(duplicate.error().code())),
                              "DuplicateHandle 失败（MFT 读取线程句柄复制）");

    ChunkChannel channel(kChannelCapacity);
    ReaderOutcome outcome;
    // The reader owns its duplicate handle; it is handed over through this holder so that it is
    // closed here when the thread cannot be started.
    auto reader_volume = std::make_shared<std::unique_ptr<Volume>>(std::move(duplicate.value()));
    const std::vector<DataRun>& runs = layout.runs;
    auto reader = spawn_thread(kReaderStack, "mft-reader", [reader_volume, &runs, &g, &channel, &outcome] {
        mft_reader_thread(std::move(*reader_volume), runs, g.cluster_size, g.record_size, channel, outcome);
    });
    if (!reader) return NtfsError::mft("创建 MFT 读取线程失败: " + reader.error().full_text());
    // Whatever happens below, the reader is told the consumer is gone and is joined; it is at
    // most one read away from noticing.
    struct Joiner {
        ChunkChannel& channel;
        std::unique_ptr<NativeThread>& thread;
        ~Joiner() {
            channel.close_receiver();
            if (thread) thread->join();
        }
    } joiner{channel, reader.value()};

    std::vector<IndexRecord> records;
    records.reserve(kIndexReserve);
    std::vector<PendingBase> pending;
    std::vector<ExtensionPart> extensions;
    std::vector<uint8_t> carry;
    uint64_t next_record = 0;  // the record number of the next slot
    WorkerPool& pool = WorkerPool::shared();

    while (auto chunk = channel.receive()) {
        std::vector<uint8_t> joined;
        std::vector<uint8_t>* work = &chunk.value();
        if (!carry.empty()) {
            joined = std::move(carry);
            joined.insert(joined.end(), chunk->begin(), chunk->end());
            work = &joined;
        }
        const size_t n = work->size() / g.record_size;
        carry.assign(work->begin() + static_cast<ptrdiff_t>(n * g.record_size), work->end());
        if (n == 0) continue;
        apply_fixups(work->data(), n * g.record_size, g.record_size);

        const size_t pieces = std::min(n, pool.size());
        std::vector<ChunkRecords> parts(pieces);
        const uint8_t* base = work->data();
        bool parsed = pool.for_each_index(pieces, [&](size_t i) {
            size_t from = n * i / pieces, to = n * (i + 1) / pieces;
            parse_range(base, from, to, g.record_size, RecordNumber{next_record}, parts[i]);
        });
        if (!parsed) return NtfsError::mft("MFT 记录解析异常");

        size_t added = 0;
        for (const auto& p : parts) added += p.records.size() + p.pending.size();
        uint64_t total = records.size() + pending.size() + added;
        if (total > max_records) return NtfsError::memory_limit(total, max_records);
        next_record += n;
        for (auto& p : parts) {
            std::move(p.records.begin(), p.records.end(), std::back_inserter(records));
            std::move(p.pending.begin(), p.pending.end(), std::back_inserter(pending));
            std::move(p.extensions.begin(), p.extensions.end(), std::back_inserter(extensions));
        }
    }
    channel.close_receiver();
    reader.value()->join();
    reader.value().reset();
    if (outcome.panicked) return NtfsError::mft("MFT 读取线程 panic");
    if (outcome.error) return *outcome.error;

    merge_extensions(records, std::move(pending), extensions);
    VolumeIndex index;
    index.records = std::move(records);
    index.file_sizes = true;
    return index;
}

}  // namespace

NtfsStatus read_volume_at(Volume& volume, uint64_t offset, std::span<uint8_t> buffer) {
    auto seek = volume.seek(offset);
    if (!seek)
        return NtfsError::api(hresult_text(static_cast<uint32_t>(seek.error().code())),
                              "SetFilePointerEx 失败（偏移 " + std::to_string(offset) + "）");
    size_t filled = 0;
    while (filled < buffer.size()) {
        auto n = volume.read(buffer.data() + filled, buffer.size() - filled);
        if (!n)
            return NtfsError::api(hresult_text(static_cast<uint32_t>(n.error().code())),
                                  "ReadFile 失败（偏移 " + std::to_string(offset + filled) + "）");
        if (n.value() == 0)
            return NtfsError::mft("卷读取提前到达末尾（偏移 " + std::to_string(offset + filled) + "）");
        filled += n.value();
    }
    return NtfsStatus{};
}

NtfsResult<VolumeIndex> read_mft_from_volume(Volume& volume, uint64_t max_records) {
    auto layout = read_layout(volume);
    if (!layout) return layout.error();
    VLOG_INFO("[PERF] MFT 直读：$MFT 大小 " + format_mb(layout->size) + " MB，" +
              std::to_string(layout->runs.size()) + " 个 extent，记录大小 " +
              std::to_string(layout->geometry.record_size) + "B");
    return stream_records(volume, layout.value(), max_records);
}

NtfsResult<VolumeIndex> read_mft_index(std::string_view drive) {
    const auto started = std::chrono::steady_clock::now();
    auto volume = open_volume_read(drive);
    if (!volume) return volume.error();
    auto index = read_mft_from_volume(*volume.value());
    volume.value().reset();
    if (index) {
        VLOG_INFO("[PERF] MFT 直读完成：" + std::to_string(index->records.size()) +
                  " 条记录（含文件大小），耗时 " +
                  format_duration(std::chrono::steady_clock::now() - started));
    } else {
        VLOG_WARN("MFT 直读失败: " + index.error().display() + "（将由调用方回退 USN 枚举）");
    }
    return index;
}

}  // namespace velmora::platform::mft
