// Errors as values: a message over a chain of causes, and Result<T> that holds a value or one.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

// An error is a chain of texts, outermost context first, innermost cause last.
// `with_context` puts a new outer text in front, the way each layer explains what it was doing.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : chain_{std::move(message)} {}

    // The outermost text alone.
    const std::string& message() const { return chain_.front(); }
    // Every text, outermost first.
    const std::vector<std::string>& chain() const { return chain_; }
    // The causes below the outermost text.
    std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

    // The whole chain joined, for messages that show the error "followed by each of its causes".
    std::string full_text(std::string_view separator = ": ") const {
        std::string out;
        for (size_t i = 0; i < chain_.size(); ++i) {
            if (i) out += separator;
            out += chain_[i];
        }
        return out;
    }

    Error with_context(std::string outer) const& {
        Error e(std::move(outer));
        e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
        e.code_ = code_;
        return e;
    }
    Error with_context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    // A machine-readable code for callers that branch on the kind of failure (0 when none).
    // Platform errors carry the OS error number here (errno or GetLastError()).
    int code() const { return code_; }
    Error& set_code(int code) {
        code_ = code;
        return *this;
    }

private:
    std::vector<std::string> chain_{std::string{}};
    int code_ = 0;
};

// `E` is the error type: `Error` everywhere, except in modules whose callers branch on an error
// record of their own (the NTFS volume index's `NtfsError`).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}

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
    T value_or(T fallback) const& { return ok() ? std::get<0>(data_) : std::move(fallback); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(data_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(data_));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& {
        assert(failed_);
        return error_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(error_);
    }

private:
    E error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace velmora
