#include "services/update/updater.h"

#include <sodium.h>

#include "platform/accounts.h"
#include "platform/checked_delete.h"
#include "platform/environment.h"
#include "platform/exclusive_file.h"
#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "platform/http_client.h"
#include "platform/launch.h"
#include "platform/ntfs_error.h"
#include "platform/process.h"
#include "services/app_data.h"
#include "services/http.h"
#include "utils/log.h"
#include "utils/winpath.h"

namespace velmora::services::update {
namespace {

static constexpr std::string_view kLogTarget = "velmora::services::update";

bool success_status(int status) {
    return status >= 200 && status <= 299;
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string hresult_text(int code) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint32_t value =
        code <= 0 || code > 0xFFFF ? static_cast<uint32_t>(code) : 0x80070000u | static_cast<uint32_t>(code);
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
    return out;
}

// The downloaded package: removed again in any case (what starts is a copy of it).
class PackageFile {
public:
    explicit PackageFile(std::string path) : path_(std::move(path)) {}
    ~PackageFile() {
        writer.reset();
        held.reset();
        (void)platform::remove_file(path_);
    }
    const std::string& path() const { return path_; }

    std::unique_ptr<platform::NewFile> writer;
    std::unique_ptr<platform::HeldFile> held;

private:
    std::string path_;
};

// The folder a verified package is started from, made by this process alone: a new folder with a
// random name in the Windows folder's Temp, readable only by administrators. Users may make
// folders there but cannot rename or delete what others made, so nothing of theirs (a DLL the
// installer would load from its own folder) can be put beside the package.
class InstallFolder {
public:
    static Result<InstallFolder> make() {
        auto windows = platform::windows_directory();
        if (!windows) return windows.error();
        auto temp = platform::hold_folder(utils::winpath::join(*windows, "Temp"));
        if (!temp) return temp.error();
        auto folder = (*temp)->create_folder(std::string(kInstallFolderPrefix) + random_hex(8),
                                             platform::FolderAccess::Private);
        if (!folder) return folder.error();
        return InstallFolder(std::move(folder).value());
    }
    InstallFolder(InstallFolder&&) = default;
    ~InstallFolder() {
        if (!folder_ || keep_) return;
        copy_.reset();
        (void)folder_->delete_file(name_);
        (void)platform::remove_directory(folder_->path());
    }

    // Copies the held package into the folder and holds the copy.
    Result<platform::HeldFile*> copy_in(platform::HeldFile& package, const std::string& name) {
        name_ = name;
        auto writer = folder_->create_file(name);
        if (!writer) return writer.error();
        if (Status s = package.rewind(); !s) return s.error();
        std::vector<char> buf(1 << 16);
        for (;;) {
            auto got = package.read(buf.data(), buf.size());
            if (!got) return got.error();
            if (*got == 0) break;
            if (Status s = (*writer)->write(std::string_view(buf.data(), *got)); !s) return s.error();
        }
        if (Status s = (*writer)->close(); !s) return s.error();
        auto held = folder_->hold_file(name);
        if (!held) return held.error();
        copy_ = std::move(held).value();
        return copy_.get();
    }
    void keep() { keep_ = true; }

private:
    explicit InstallFolder(std::unique_ptr<platform::HeldFolder> folder) : folder_(std::move(folder)) {}
    std::unique_ptr<platform::HeldFolder> folder_;
    std::unique_ptr<platform::HeldFile> copy_;
    std::string name_;
    bool keep_ = false;
};

Result<MinisignSignature> signature_of(const Manifest& manifest) {
    auto file = decode_base64(manifest.signature);
    if (!file) return Error("更新清单中的签名不是有效的 Base64 文本");
    auto signature = parse_signature_file(*file);
    if (!signature) return signature.error();
    return signature;
}

}  // namespace

Result<std::string> updates_folder() {
    auto local = platform::env_var("LOCALAPPDATA");
    if (!local) return local.error().with_context("无法获取 LOCALAPPDATA 环境变量");
    std::string folder = *local;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder + "\\Velmora\\updates";
}

namespace {

constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// The folders earlier runs started packages from: only real folders of ours (owned by SYSTEM or
// Administrators, which no user can make), their plain files deleted through checked handles.
void remove_install_folders() {
    auto windows = platform::windows_directory();
    if (!windows) return;
    const std::string temp = utils::winpath::join(*windows, "Temp");
    auto entries = platform::list_directory(temp);
    if (!entries) return;
    for (const auto& entry : *entries) {
        const auto& a = entry.info.attributes;
        if (!entry.name.starts_with(kInstallFolderPrefix) || !a.is_directory || a.is_reparse_point) continue;
        auto owner = platform::owner_sid(entry.path);
        if (!owner || (*owner != kSystemSid && *owner != kAdministratorsSid)) continue;
        auto folder_final = platform::resolve_final_path(entry.path);
        auto files = platform::list_directory(entry.path);
        if (!folder_final || !files) continue;
        bool emptied = true;
        for (const auto& file : *files) {
            if (Status removed = app_data::delete_own_file(file.path, *folder_final); !removed) {
                VLOG_WARN("删除遗留的更新包失败", {"error", removed.error().full_text()},
                          {"file", file.path});
                emptied = false;
            }
        }
        if (!emptied) continue;
        if (Status removed = platform::remove_directory(entry.path); !removed)
            VLOG_WARN("删除遗留的安装目录失败", {"error", removed.error().full_text()}, {"dir", entry.path});
        else
            VLOG_INFO("已删除遗留的安装目录", {"dir", entry.path});
    }
}

}  // namespace

void remove_leftover_packages() {
    remove_install_folders();
    auto folder = updates_folder();
    if (!folder) return;
    auto standing = platform::symlink_metadata(*folder);
    if (!standing || standing->attributes.is_reparse_point || !standing->attributes.is_directory) return;
    auto entries = platform::list_directory(*folder);
    if (!entries) {
        VLOG_WARN("无法读取更新目录", {"error", entries.error().full_text()}, {"dir", *folder});
        return;
    }
    auto folder_final = platform::resolve_final_path(*folder);
    if (!folder_final) return;
    for (const auto& entry : *entries) {
        const auto& a = entry.info.attributes;
        if (!entry.name.starts_with("Velmora_") || !entry.name.ends_with(".exe") || a.is_reparse_point ||
            a.is_directory || !platform::is_regular_file(entry.path))
            continue;
        if (Status removed = app_data::delete_own_file(entry.path, *folder_final); !removed)
            VLOG_WARN("删除遗留的更新包失败", {"error", removed.error().full_text()}, {"file", entry.path});
        else
            VLOG_INFO("已删除遗留的更新包", {"file", entry.path});
    }
}

Result<Updater> Updater::create(UpdaterSettings settings, app::SemanticVersion current) {
    auto key = decode_configured_public_key(settings.pubkey);
    if (!key) return key.error();
    if (settings.endpoints.empty()) return Error("没有配置更新地址");
    return Updater(std::move(settings), *key, current);
}

Result<std::optional<Manifest>> Updater::check() const {
    auto client = build_hardened_client(kManifestTimeoutSeconds);
    std::string last;
    for (const auto& endpoint : settings_.endpoints) {
        if (!url_allowed(endpoint, settings_.allow_loopback_http)) {
            last = "更新地址不是 https 地址：" + endpoint;
            continue;
        }
        auto response = client->get(endpoint, kMaxManifestSize);
        if (!response) {
            last = "请求 " + endpoint + " 失败：" + response.error().full_text();
            continue;
        }
        if (!success_status(response->status)) {
            last = endpoint + " 返回了状态 " + std::to_string(response->status);
            continue;
        }
        auto manifest = parse_manifest(response->body, settings_.allow_loopback_http);
        if (!manifest) {
            last = endpoint + " 的更新清单无效：" + manifest.error().full_text("：");
            continue;
        }
        if (!version_newer(manifest->version, current_)) return std::optional<Manifest>{};
        return std::optional<Manifest>(std::move(manifest).value());
    }
    return Error(last);
}

Status Updater::download_and_install(const Manifest& manifest, const ChunkCallback& on_chunk,
                                     const std::function<void()>& on_downloaded) const {
    auto signature = signature_of(manifest);
    if (!signature) return signature.error();
    if (!url_allowed(manifest.url, settings_.allow_loopback_http))
        return Error("下载地址不是 https 地址：" + manifest.url);

    auto folder = updates_folder();
    if (!folder) return folder.error();
    if (Status s = app_data::ensure_own_folder(*folder); !s)
        return std::move(s).error().with_context("创建更新目录失败");
    PackageFile package(*folder + "\\Velmora_" + manifest.version_text + "_" + random_hex(8) + ".exe");
    auto writer = platform::create_new_file(package.path());
    if (!writer) return writer.error().with_context("创建更新包文件失败");
    package.writer = std::move(writer).value();

    platform::HttpClientSettings client_settings;
    client_settings.connect_timeout_seconds = kConnectTimeoutSeconds;
    auto client = platform::make_http_client(client_settings);
    if (!client) return client.error().with_context("创建下载客户端失败");

    std::optional<std::string> reason;  // why a callback stopped the transfer
    std::optional<uint64_t> total;
    uint64_t received = 0;
    uint64_t unreported = 0;
    platform::StreamHandlers handlers;
    handlers.on_head = [&](int status, std::optional<uint64_t> length) {
        if (!success_status(status)) {
            reason = "Download request failed with status: " + std::to_string(status);
            return false;
        }
        if (length && *length > manifest.size) {
            reason = "更新包大小（" + std::to_string(*length) + " 字节）超过更新清单给出的大小（" +
                     std::to_string(manifest.size) + " 字节）";
            return false;
        }
        total = length;
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        received += chunk.size();
        if (received > manifest.size) {
            reason = "下载的数据超过更新清单给出的大小（" + std::to_string(manifest.size) + " 字节）";
            return false;
        }
        if (Status s = package.writer->write(chunk); !s) {
            reason = "写入更新包失败：" + s.error().full_text();
            return false;
        }
        unreported += chunk.size();
        if (unreported >= kProgressStep) {
            on_chunk(unreported, total);
            unreported = 0;
        }
        return true;
    };
    const platform::LowSpeedLimit slowest{kDownloadMinBytesPerSecond, settings_.speed_window};
    auto response = (*client)->get_streamed(manifest.url, slowest, handlers);
    if (reason) return Error(*reason);
    if (!response && response.error().code() == platform::kStreamTooSlow)
        return Error(std::string(kDownloadTooSlow));
    if (!response) return response.error().with_context("下载更新包失败");
    if (unreported) on_chunk(unreported, total);
    if (received < manifest.size)
        return Error("下载不完整（收到 " + std::to_string(received) + " 字节，应为 " +
                     std::to_string(manifest.size) + " 字节）");
    if (Status s = package.writer->close(); !s) return std::move(s).error().with_context("写入更新包失败");
    package.writer.reset();
    on_downloaded();

    // From here until it has started, the package is held open: nobody can swap it.
    auto held = platform::hold_file(package.path());
    if (!held) return held.error().with_context("打开更新包失败");
    package.held = std::move(held).value();
    platform::HeldFile& file = *package.held;
    if (Status s = verify_signature(key_, *signature, [&](char* b, size_t n) { return file.read(b, n); }); !s)
        return std::move(s).error();
    const std::string signed_version = trusted_comment_version(signature->trusted_comment);
    if (signed_version.empty()) return Error("签名的可信注释中没有版本");
    if (signed_version != manifest.version_text)
        return Error("签名中的版本（" + signed_version + "）与更新清单的版本（" + manifest.version_text +
                     "）不符");
    // It is started from a copy in a folder of its own that no user can reach, verified again
    // through the copy's own handle; the download goes once the copy has started.
    auto install = InstallFolder::make();
    if (!install) return install.error().with_context("创建安装目录失败");
    const std::string name = package.path().substr(package.path().find_last_of('\\') + 1);
    auto copy = install->copy_in(file, name);
    if (!copy) return copy.error().with_context("复制更新包失败");
    if (Status s = verify_signature(key_, *signature, [&](char* b, size_t n) { return (*copy)->read(b, n); });
        !s)
        return std::move(s).error();
    VLOG_INFO("更新包已复制到安装目录并再次校验", {"path", (*copy)->path()});
    if (Status s = (*copy)->rewind(); !s) return std::move(s).error().with_context("读取更新包失败");

    if (Status s = platform::launch_held_file(**copy, ""); !s)
        return Error("启动安装程序失败（Windows 错误: " +
                     platform::hresult_text(static_cast<uint32_t>(s.error().code())) + "）");
    install->keep();
    return ok_status();
}

}  // namespace velmora::services::update
