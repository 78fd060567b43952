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

// One message of the reader: the next bytes of the $MFT's stream, or the length of a sparse
// stretch of it (no bytes: a sparse run holds no records and is never read or filled).
struct MftChunk {
    std::vector<uint8_t> bytes;
    uint64_t hole = 0;
};

// How often a consumer waiting for the reader looks at the cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

// A bounded first-in first-out channel between the reader thread and the consumer.
class ChunkChannel {
public:
    explicit ChunkChannel(size_t capacity) : capacity_(capacity) {}

    // False when the receiving end is gone.
    bool send(MftChunk chunk) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return receiver_gone_ || queue_.size() < capacity_; });
        if (receiver_gone_) return false;
        queue_.push_back(std::move(chunk));
        data_.notify_one();
        return true;
    }
    // Empty when the sending end is closed and everything was taken, or when `cancel` is set.
    // The flag comes first: were queued chunks taken while it is set, every one taken would make
    // room for the reader's next, and a reader quicker than the consumer would never be stopped.
    std::optional<MftChunk> receive(const std::atomic<bool>* cancel) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (cancel && cancel->load()) return std::nullopt;
            if (!queue_.empty()) {
                auto chunk = std::move(queue_.front());
                queue_.pop_front();
                space_.notify_one();
                return chunk;
            }
            if (sender_closed_) return std::nullopt;
            data_.wait_for(lock, kCancelPoll);
        }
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
    std::deque<MftChunk> queue_;
    size_t capacity_;
    bool sender_closed_ = false;
    bool receiver_gone_ = false;
};

struct ReaderOutcome {
    std::optional<NtfsError> error;
    bool panicked = false;
};

// Streams the runs in order: allocated runs in reads of at most one chunk, each sparse run as
// one hole. The run lengths were checked against the volume when the mapping was read.
void mft_reader_thread(std::unique_ptr<Volume> volume, const std::vector<DataRun>& runs,
                       uint32_t cluster_size, uint32_t record_size, ChunkChannel& channel,
                       ReaderOutcome& outcome) {
    const bool finished = run_guarded([&] {
        const size_t chunk_size = record_size * std::max<size_t>(1, kChunkTarget / record_size);
        for (const DataRun& run : runs) {
            uint64_t bytes = run.length * cluster_size;
            if (run.sparse) {
                if (!channel.send(MftChunk{{}, bytes})) return;  // the consumer has gone
                continue;
            }
            uint64_t offset = static_cast<uint64_t>(run.start_cluster) * cluster_size;
            while (bytes > 0) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_size, bytes));
                std::vector<uint8_t> chunk(n);
                auto read = read_volume_at(*volume, offset, chunk);
                if (!read) {
                    outcome.error = read.error();
                    return;
                }
                offset += n;
                bytes -= n;
                if (!channel.send(MftChunk{std::move(chunk), 0})) return;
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

const char* const kNoData = "$MFT 记录中未找到非驻留 $DATA 属性";
const char* const kBadRuns = "$MFT 数据流 runlist 解析失败";

// Reads `length` bytes at `stream_offset` of a stream mapped by `runs`.
NtfsResult<std::vector<uint8_t>> read_stream(Volume& volume, const std::vector<DataRun>& runs,
                                             uint32_t cluster_size, uint64_t stream_offset, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    uint64_t run_start = 0;  // stream byte offset of the current run
    for (const DataRun& run : runs) {
        uint64_t run_bytes = 0, run_end = 0;
        if (mul_overflows(run.length, cluster_size, run_bytes) ||
            add_overflows(run_start, run_bytes, run_end))
            return NtfsError::mft(kBadRuns);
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
    if (out.size() < length) return NtfsError::mft(kBadRuns);
    return out;
}

constexpr size_t kReaderStack = 1 << 20;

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
    const uint64_t volume_clusters = g.volume_clusters();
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
    auto mapped = total_clusters(runs);
    if (!mapped) return NtfsError::mft(kBadRuns);
    uint64_t have = *mapped;  // clusters mapped so far, kept as each piece adds its runs
    for (const Piece& piece : pieces) {
        if (piece.vcn < have) continue;
        if (piece.vcn > have || have >= needed_clusters) break;
        uint64_t offset = 0, end = 0, mapped_bytes = 0;
        if (mul_overflows(number_value(record_number_of(piece.where)), g.record_size, offset) ||
            add_overflows(offset, g.record_size, end) || mul_overflows(have, g.cluster_size, mapped_bytes) ||
            end > mapped_bytes)
            return NtfsError::mft(kBadRuns);
        auto rec = read_stream(volume, runs, g.cluster_size, offset, g.record_size);
        if (!rec) return rec.error();
        apply_fixups(rec->data(), rec->size(), g.record_size);
        if (std::memcmp(rec->data(), "FILE", 4) != 0 ||
            record_number_of(le64(rec->data() + 0x20)) != RecordNumber{0})
            return NtfsError::mft(kBadRuns);
        const size_t before = runs.size();
        if (mft_data_runs(rec->data(), rec->size(), piece.vcn, volume_clusters, runs) != RunsFound::Ok)
            return NtfsError::mft(kBadRuns);
        auto added = total_clusters(std::span<const DataRun>(runs).subspan(before));
        if (!added || add_overflows(have, *added, have)) return NtfsError::mft(kBadRuns);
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
    const uint64_t volume_clusters = g.volume_clusters();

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
    auto mapped = total_clusters(layout.runs);
    if (mapped && *mapped < needed) {
        auto followed = follow_mft_attribute_list(volume, g, rec.data(), needed, layout.runs);
        if (!followed) return followed.error();
        mapped = total_clusters(layout.runs);
    }
    // A mapping longer than the volume, or one that reads a cluster twice, is no $MFT: refused
    // before anything is read through it.
    if (!mapped || !mapping_fits_volume(layout.runs, volume_clusters)) return NtfsError::mft(kBadRuns);
    if (*mapped < needed)
        return NtfsError::mft("$MFT 数据流映射不完整：已映射 " + std::to_string(*mapped * g.cluster_size) +
                              " 字节，分配 " + std::to_string(allocated) + " 字节");
    layout.size = *mapped * g.cluster_size;  // within the volume's bytes
    if (layout.size < g.record_size || layout.size > kMaxMftBytes)
        return NtfsError::mft("$MFT 数据流大小异常: " + std::to_string(layout.size) + " 字节（上限 " +
                              std::to_string(kMaxMftBytes) + "）");
    return layout;
}

// The records read so far and what they cost, filled chunk by chunk in stream order.
class RecordCollector {
public:
    RecordCollector(uint32_t record_size, const ReadOptions& options)
        : record_size_(record_size), options_(options) {
        records_.reserve(kIndexReserve);
    }

    // The next bytes of the stream: whole records are parsed, the rest waits for the next bytes.
    NtfsStatus add_bytes(std::vector<uint8_t>& chunk) {
        std::vector<uint8_t> joined;
        std::vector<uint8_t>* work = &chunk;
        if (!carry_.empty()) {
            joined = std::move(carry_);
            joined.insert(joined.end(), chunk.begin(), chunk.end());
            work = &joined;
        }
        const size_t n = work->size() / record_size_;
        carry_.assign(work->begin() + static_cast<ptrdiff_t>(n * record_size_), work->end());
        return parse(work->data(), n);
    }

    // A sparse stretch of the stream: its whole record slots are counted and never looked at; a
    // record that begins or ends inside it is parsed with zeros in its sparse part.
    NtfsStatus add_hole(uint64_t bytes) {
        if (!carry_.empty()) {
            const size_t fill = static_cast<size_t>(std::min<uint64_t>(record_size_ - carry_.size(), bytes));
            carry_.resize(carry_.size() + fill, 0);
            bytes -= fill;
            if (carry_.size() < record_size_) return NtfsStatus{};
            auto parsed = parse(carry_.data(), 1);
            carry_.clear();
            if (!parsed) return parsed;
        }
        next_record_ += bytes / record_size_;
        carry_.assign(static_cast<size_t>(bytes % record_size_), 0);
        return NtfsStatus{};
    }

    // The index: extension parts merged into their bases, sizes past the volume unknown (0).
    VolumeIndex finish(uint64_t volume_bytes) {
        merge_extensions(records_, std::move(pending_), extensions_);
        for (auto& r : records_)
            if (r.size > volume_bytes) r.size = 0;
        VolumeIndex index;
        index.records = std::move(records_);
        index.file_sizes = true;
        return index;
    }

private:
    NtfsStatus parse(uint8_t* base, size_t n) {
        if (n == 0) return NtfsStatus{};
        apply_fixups(base, n * record_size_, record_size_);
        WorkerPool& pool = WorkerPool::shared();
        const size_t pieces = std::min(n, pool.size());
        std::vector<ChunkRecords> parts(pieces);
        bool parsed = pool.for_each_index(pieces, [&](size_t i) {
            size_t from = n * i / pieces, to = n * (i + 1) / pieces;
            parse_range(base, from, to, record_size_, RecordNumber{next_record_}, parts[i]);
        });
        if (!parsed) return NtfsError::mft("MFT 记录解析异常");

        uint64_t added = 0, cost = 0;
        for (const auto& p : parts) {
            added += p.records.size() + p.pending.size();
            for (const auto& r : p.records) cost += kEntryCost + r.name.size();
            for (const auto& b : p.pending) cost += kEntryCost + b.entry.name.size();
            for (const auto& x : p.extensions) cost += kEntryCost + (x.name ? x.name->size() : 0);
        }
        const uint64_t kept = records_.size() + pending_.size() + added;
        if (kept > options_.max_records) return NtfsError::memory_limit(kept, options_.max_records);
        bytes_ += cost;
        if (bytes_ > options_.max_bytes) return NtfsError::memory_limit(bytes_, options_.max_bytes);
        next_record_ += n;
        for (auto& p : parts) {
            std::move(p.records.begin(), p.records.end(), std::back_inserter(records_));
            std::move(p.pending.begin(), p.pending.end(), std::back_inserter(pending_));
            std::move(p.extensions.begin(), p.extensions.end(), std::back_inserter(extensions_));
        }
        return NtfsStatus{};
    }

    const uint32_t record_size_;
    const ReadOptions& options_;
    std::vector<IndexRecord> records_;
    std::vector<PendingBase> pending_;
    std::vector<ExtensionPart> extensions_;
    std::vector<uint8_t> carry_;  // the start of a record whose rest has not come yet
    uint64_t next_record_ = 0;    // the record number of the next slot
    uint64_t bytes_ = 0;          // what the kept entries cost
};

NtfsResult<VolumeIndex> stream_records(Volume& volume, const MftLayout& layout, const ReadOptions& options) {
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

    RecordCollector collector(g.record_size, options);
    while (auto chunk = channel.receive(options.cancel)) {
        auto added =
            chunk->bytes.empty() ? collector.add_hole(chunk->hole) : collector.add_bytes(chunk->bytes);
        if (!added) return added.error();
    }
    if (options.cancel && options.cancel->load()) return NtfsError::cancelled();
    channel.close_receiver();
    reader.value()->join();
    reader.value().reset();
    if (outcome.panicked) return NtfsError::mft("MFT 读取线程 panic");
    if (outcome.error) return *outcome.error;
    return collector.finish(g.volume_bytes);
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

NtfsResult<VolumeIndex> read_mft_from_volume(Volume& volume, const ReadOptions& options) {
    auto layout = read_layout(volume);
    if (!layout) return layout.error();
    VLOG_INFO("[PERF] MFT 直读：$MFT 大小 " + format_mb(layout->size) + " MB，" +
              std::to_string(layout->runs.size()) + " 个 extent，记录大小 " +
              std::to_string(layout->geometry.record_size) + "B");
    return stream_records(volume, layout.value(), options);
}

}  // namespace velmora::platform::mft
