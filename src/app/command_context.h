// What a command body gets: its decoded arguments, the responder, the application handle, and
// the blocking pool.
//
// A body decodes every argument first, in the order of its argument list, and stops at the
// first failure (the call is rejected already):
//
//     void open_folder(app::CommandContext& ctx) {
//         std::string path;
//         std::optional<bool> is_directory;
//         if (!ctx.arg("path", path) || !ctx.optional_arg("isDirectory", is_directory)) return;
//         auto outcome = ctx.run_blocking([&] { return do_open(path, is_directory); });
//         ...
//         ctx.resolve(nullptr);
//     }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/arg_decode.h"
#include "app/runtime.h"
#include "app/shell.h"
#include "utils/json.h"

namespace velmora::app {

class CommandContext {
public:
    CommandContext(std::string name, Json args, Responder responder, AppHandle& app)
        : name_(std::move(name)), args_(std::move(args)), responder_(std::move(responder)), app_(app) {}

    const std::string& name() const { return name_; }
    const Json& args() const { return args_; }
    const Responder& responder() const { return responder_; }
    AppHandle& app() { return app_; }

    void resolve(Json value) const { responder_.resolve(std::move(value)); }
    void reject(std::string message) const { responder_.reject(std::move(message)); }

    // Decodes the required argument `key` into `out`; on failure rejects the call and returns false.
    template <typename T>
    bool arg(std::string_view key, T& out) {
        auto r = read_required_arg<T>(args_, name_, key);
        if (!r) {
            reject(r.error().message());
            return false;
        }
        out = std::move(r).value();
        return true;
    }

    // Decodes an optional argument (absent or null leaves `out` empty); rejects on a bad value.
    template <typename T>
    bool optional_arg(std::string_view key, std::optional<T>& out) {
        auto r = read_optional_arg<T>(args_, name_, key);
        if (!r) {
            reject(r.error().message());
            return false;
        }
        out = std::move(r).value();
        return true;
    }

    // Runs `fn` on the blocking pool and waits for its outcome.
    template <typename F>
    auto run_blocking(F fn) {
        return shell_runtime().blocking.run_and_wait(std::move(fn));
    }

    // Starts `fn` on the blocking pool without waiting; the handle can be waited on later.
    template <typename F>
    auto spawn_blocking(F fn) {
        return shell_runtime().blocking.spawn(std::move(fn));
    }

private:
    std::string name_;
    Json args_;
    Responder responder_;
    AppHandle& app_;
};

}  // namespace velmora::app
