#include "commands/update.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_context.h"
#include "app/app_info.h"
#include "app/command_context.h"
#include "commands/clean.h"
#include "engine/scan/scan_progress.h"
#include "utils/log.h"

namespace velmora::commands {

static constexpr std::string_view kLogTarget = "velmora::commands::update";

namespace {

constexpr auto kExitDelay = std::chrono::seconds(2);
// How long the end after an install waits for a running scan or clean before it leaves the
// installer to wait for the program instead.
constexpr auto kBusyWaitLimit = std::chrono::minutes(10);

std::mutex settings_mutex;
std::optional<services::update::UpdaterSettings> replaced_settings;

// The one download that runs; a second request waits for it and shares its outcome.
struct Download {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::string> error;
};
std::mutex download_mutex;
std::shared_ptr<Download> running_download;

app::SemanticVersion current_version() {
    auto v = app::parse_semantic_version(app::kAppVersion);
    return v ? *v : app::SemanticVersion{};
}

// After an install: about 2 s later the program ends in order so that the installer can replace
// it, but never in the middle of a scan or a clean.
void end_after_install(app::AppHandle& app) {
    std::thread([&app] {
        std::this_thread::sleep_for(kExitDelay);
        const auto limit = std::chrono::steady_clock::now() + kBusyWaitLimit;
        while (engine::scan_state().running() || clean_running()) {
            if (std::chrono::steady_clock::now() >= limit) {
                VLOG_WARN("更新已安装，但扫描或清理仍在进行，程序不自动退出");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        app.request_exit();
    }).detach();
}

// Runs the download and install; the error text is the page's message.
std::optional<std::string> run_download(app::CommandContext& ctx) {
    auto updater = services::update::Updater::create(updater_settings(), current_version());
    if (!updater) return "初始化更新器失败：" + updater.error().full_text("：");
    auto offer = updater->check();
    if (!offer) return "检查更新失败：" + offer.error().full_text("：");
    if (!*offer) return std::string("当前已是最新版本，无需更新");

    app::AppHandle& app = ctx.app();
    uint64_t received = 0;
    auto on_chunk = [&](uint64_t bytes, std::optional<uint64_t> total) {
        received += bytes;
        if (total) emit_update_progress(app, update_percent(received, *total));
    };
    auto on_downloaded = [&] { emit_update_progress(app, 100); };
    if (Status s = updater->download_and_install(**offer, on_chunk, on_downloaded); !s)
        return "下载或安装更新失败：" + s.error().full_text("：");
    (void)app.emit("update://done", nullptr);
    return std::nullopt;
}

}  // namespace

services::update::UpdaterSettings updater_settings() {
    std::lock_guard lock(settings_mutex);
    if (replaced_settings) return *replaced_settings;
    const app::UpdaterConfig config = app::compiled_updater_config();
    services::update::UpdaterSettings settings;
    settings.endpoints = config.endpoints;
    settings.pubkey = config.pubkey;
    return settings;
}

void replace_updater_settings(services::update::UpdaterSettings settings) {
    std::lock_guard lock(settings_mutex);
    replaced_settings = std::move(settings);
}

uint8_t update_percent(uint64_t received, uint64_t total) {
    const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    if (std::isnan(percent) || percent <= 0) return 0;
    if (percent >= 255) return 255;
    return static_cast<uint8_t>(percent);
}

void emit_update_progress(EventEmitter& app, uint8_t percent) {
    (void)app.emit("update://progress", Json(static_cast<unsigned>(percent)));
}

Json update_info(bool available, const std::string& latest, const std::optional<std::string>& notes,
                 const std::optional<std::string>& date) {
    Json info = Json::object();
    info["available"] = available;
    info["currentVersion"] = std::string(app::kAppVersion);
    info["latestVersion"] = latest;
    info["releaseNotes"] = notes ? Json(*notes) : Json(nullptr);
    info["releaseDate"] = date ? Json(*date) : Json(nullptr);
    return info;
}

void check_update(app::CommandContext& ctx) {
    auto updater = services::update::Updater::create(updater_settings(), current_version());
    if (!updater) return ctx.reject("初始化更新器失败：" + updater.error().full_text("："));
    auto offer = updater->check();
    if (!offer) return ctx.reject("检查更新失败：" + offer.error().full_text("："));
    if (!*offer)
        return ctx.resolve(update_info(false, std::string(app::kAppVersion), std::nullopt, std::nullopt));
    const auto& manifest = **offer;
    ctx.resolve(update_info(true, manifest.version_text, manifest.notes, manifest.pub_date));
}

void download_and_install_update(app::CommandContext& ctx) {
    std::shared_ptr<Download> download;
    bool owner = false;
    {
        std::lock_guard lock(download_mutex);
        if (!running_download) {
            running_download = std::make_shared<Download>();
            owner = true;
        }
        download = running_download;
    }
    if (!owner) {
        std::unique_lock lock(download->mutex);
        download->finished.wait(lock, [&] { return download->done; });
        if (download->error) return ctx.reject(*download->error);
        return ctx.resolve(nullptr);
    }

    // Waiting calls are released however this body ends (a body that ends abnormally is
    // answered with the command table's internal-error message, and so are they).
    std::optional<std::string> error = std::string(app::kCommandCrashedMessage);
    struct Release {
        std::shared_ptr<Download>& download;
        std::optional<std::string>& error;
        ~Release() {
            {
                std::lock_guard lock(download_mutex);
                running_download.reset();
            }
            {
                std::lock_guard lock(download->mutex);
                download->done = true;
                download->error = error;
            }
            download->finished.notify_all();
        }
    };
    {
        Release release{download, error};
        error = run_download(ctx);
    }
    if (error) return ctx.reject(*error);
    ctx.resolve(nullptr);
    end_after_install(ctx.app());
}

}  // namespace velmora::commands
