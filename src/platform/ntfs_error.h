// The one error type of the NTFS volume index, and a result type that carries it.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace velmora::platform {

struct NtfsError {
    enum class Kind { Api, NotNtfs, VolumeOpen, MemoryLimit, NoActiveJournal, Mft };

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

    // The display text shown to the user and written to the log.
    std::string display() const;
};

// A Win32 error code as an HRESULT text: "0x8007" and the low 16 bits, eight upper-case digits.
std::string hresult_text(uint32_t win32_code);
// The HRESULT value of a Win32 error code.
uint32_t hresult_of(uint32_t win32_code);

template <typename T>
class [[nodiscard]] NtfsResult {
public:
    NtfsResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    NtfsResult(NtfsError error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }
    const NtfsError& error() const {
        assert(!ok());
        return std::get<1>(data_);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, NtfsError> data_;
};

template <>
class [[nodiscard]] NtfsResult<void> {
public:
    NtfsResult() = default;
    NtfsResult(NtfsError error) : error_(std::move(error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const NtfsError& error() const {
        assert(failed_);
        return error_;
    }

private:
    NtfsError error_;
    bool failed_ = false;
};

using NtfsStatus = NtfsResult<void>;

}  // namespace velmora::platform
