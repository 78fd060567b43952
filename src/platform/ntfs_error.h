// The one error type of the NTFS volume index, and the result type that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "utils/result.h"

namespace velmora::platform {

struct NtfsError {
    enum class Kind { Api, NotNtfs, VolumeOpen, MemoryLimit, NoActiveJournal, Mft, Cancelled };

    Kind kind = Kind::Mft;
    std::string code;    // Api: the HRESULT text, "0x80070005"
    std::string text;    // Api: the context; NotNtfs: the file-system name; VolumeOpen, Mft: the message
    uint64_t used = 0;   // MemoryLimit
    uint64_t limit = 0;  // MemoryLimit

    static NtfsError make(Kind kind, std::string code, std::string text, uint64_t used = 0,
                          uint64_t limit = 0) {
        NtfsError e;
        e.kind = kind;
        e.code = std::move(code);
        e.text = std::move(text);
        e.used = used;
        e.limit = limit;
        return e;
    }
    static NtfsError api(std::string code, std::string context) {
        return make(Kind::Api, std::move(code), std::move(context));
    }
    static NtfsError not_ntfs(std::string fs_name) { return make(Kind::NotNtfs, {}, std::move(fs_name)); }
    static NtfsError volume_open(std::string message) {
        return make(Kind::VolumeOpen, {}, std::move(message));
    }
    static NtfsError memory_limit(uint64_t used, uint64_t limit) {
        return make(Kind::MemoryLimit, {}, {}, used, limit);
    }
    static NtfsError no_active_journal() { return make(Kind::NoActiveJournal, {}, {}); }
    static NtfsError mft(std::string message) { return make(Kind::Mft, {}, std::move(message)); }
    // The build was stopped by the scan's cancel flag.
    static NtfsError cancelled() { return make(Kind::Cancelled, {}, {}); }

    // The display text shown to the user and written to the log.
    std::string display() const;
};

// A Win32 error code as an HRESULT text: "0x8007" and the low 16 bits, eight upper-case digits.
std::string hresult_text(uint32_t win32_code);
// The HRESULT value of a Win32 error code.
uint32_t hresult_of(uint32_t win32_code);

template <typename T>
using NtfsResult = Result<T, NtfsError>;
using NtfsStatus = NtfsResult<void>;

}  // namespace velmora::platform
