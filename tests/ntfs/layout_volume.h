// A volume made of a few pieces of bytes at their offsets, zeros between them up to its length,
// the end after it: a large volume (a long $MFT, a far-away record) without its bytes in memory.
// Reads must be 512-byte aligned like a device's. Duplicates share the position and the counters;
// the volume can set a cancel flag on a chosen read, so that a test stops a read at a known point.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/volume.h"

namespace velmora::ntfs_test {

class LayoutVolume : public platform::Volume {
public:
    struct Piece {
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    struct State {
        std::vector<Piece> pieces;
        uint64_t length = 0;
        uint64_t position = 0;
        std::atomic<uint64_t> reads{0};
        std::atomic<uint64_t> bytes_read{0};
        uint64_t cancel_on_read = 0;  // 0: never
        std::atomic<bool>* cancel = nullptr;
    };

    LayoutVolume(std::vector<Piece> pieces, uint64_t length) : state_(std::make_shared<State>()) {
        state_->pieces = std::move(pieces);
        state_->length = length;
    }
    explicit LayoutVolume(std::shared_ptr<State> state) : state_(std::move(state)) {}

    State& state() { return *state_; }

    Status seek(uint64_t offset) override {
        state_->position = offset;
        return {};
    }

    Result<size_t> read(void* buffer, size_t length) override {
        State& s = *state_;
        const uint64_t n = ++s.reads;
        if (s.cancel && n == s.cancel_on_read) s.cancel->store(true);
        if (s.position % 512 || length % 512) {
            Error e("unaligned read");
            e.set_code(static_cast<int>(platform::kErrorInvalidParameter));
            return e;
        }
        if (s.position >= s.length) return size_t{0};
        const size_t got = static_cast<size_t>(std::min<uint64_t>(length, s.length - s.position));
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, got);
        for (const Piece& p : s.pieces) {
            const uint64_t from = std::max(p.offset, s.position);
            const uint64_t to = std::min(p.offset + p.bytes.size(), s.position + got);
            if (from < to)
                std::memcpy(out + (from - s.position), p.bytes.data() + (from - p.offset),
                            static_cast<size_t>(to - from));
        }
        s.position += got;
        s.bytes_read += got;
        return got;
    }

    Result<std::unique_ptr<platform::Volume>> duplicate() override {
        return std::unique_ptr<platform::Volume>(std::make_unique<LayoutVolume>(state_));
    }

    Result<size_t> control(uint32_t, const void*, size_t, void*, size_t) override {
        Error e("no volume control calls");
        e.set_code(static_cast<int>(platform::kErrorNotSupported));
        return e;
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora::ntfs_test
