#include "engine/clean/orphan_profile.h"

#include <ctime>
#include <mutex>
#include <optional>

#include "engine/clean/checked_walk.h"
#include "engine/clean/delete_primitives.h"
#include "engine/safety/safety_guard.h"
#include "engine/scan/profile_places.h"
#include "engine/scan/profile_scanner.h"
#include "engine/scan/profile_tree.h"
#include "platform/accounts.h"
#include "platform/checked_delete.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "platform/profile_files.h"
#include "utils/log.h"
#include "utils/path_resolver.h"
#include "utils/saturating.h"
#include "utils/unicode_lower.h"

namespace velmora::engine {
namespace {

static constexpr std::string_view kLogTarget = "velmora::engine::profile_scanner";

bool is_absolute(std::string_view p) {
    if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
    return p.starts_with("\\\\");
}

std::string last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
    const size_t slash = path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.size() == 2 && name[1] == ':') return {};  // a drive has no folder name
    return name;
}

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// True when `inner` is `outer` or lies below it (keys compared).
bool within(const std::string& inner, const std::string& outer) {
    return inner == outer || inner.starts_with(outer + "\\");
}

// The refusals that keep a profile that may still belong to someone.
Status still_owned(std::string_view profile_path) {
    const ProfileRegistrations regs = read_profile_registrations(true);
    if (!regs.complete) return Error("档案登记信息读取不完整，拒绝清理");
    const ProfilePlace folder = profile_place(profile_path);
    for (const auto& r : regs.entries) {
        if (names_folder(profile_place(r.path), folder))
            return Error("档案仍有注册表登记（" + r.sid + "），拒绝清理");
    }
    const std::string hive = utils::winpath::join(profile_path, "NTUSER.DAT");
    if (platform::exists(hive)) {
        auto held = platform::is_file_held(hive);
        if (held && *held) return Error("档案正在使用中（NTUSER.DAT 已加载），拒绝清理");
    }
    const std::string name = last_component(profile_path);
    if (!name.empty() && platform::lookup_account_name(name))
        return Error("档案所属账户仍然存在: " + name + "，拒绝清理");
    if (auto owner = platform::owner_sid(profile_path)) {
        auto account = platform::lookup_account_sid(*owner);
        if (account && account->kind == platform::AccountKind::User) {
            auto me = platform::current_user_sid();
            if (!me || *me != *owner) return Error("档案所属账户仍然存在: " + account->name + "，拒绝清理");
        }
    }
    return ok_status();
}

constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// The backup root may hold the backup when only the system or administrators own it, or when
// it is the very folder this clean-up created. The held root must be the folder the path names
// when its owner is read.
Status usable_backup_root(const std::string& root, const platform::HeldFolder& held,
                          const std::optional<platform::FileIdentity>& made_here) {
    auto id = held.identity();
    if (made_here && id && id->same_file(*made_here)) return ok_status();
    auto at_path = platform::path_identity(root);
    auto owner = platform::owner_sid(root);
    if (id && at_path && id->same_file(*at_path) && owner &&
        (*owner == kSystemSid || *owner == kAdministratorsSid))
        return ok_status();
    return Error("备份根目录的所有者不是系统或管理员，拒绝使用: " + root);
}

std::mutex g_hook_mutex;
std::function<void(const std::string&, const std::string&)> g_root_checked_hook;

void run_root_checked_hook(const std::string& root, const std::string& backup_name) {
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_root_checked_hook;
    }
    if (hook) hook(root, backup_name);
}

// The walk the backup takes over a profile: every folder and file below `source` in listing
// order, without reparse points, the top-level AppData and the registry hive files. `Sink` gets
// each file (file(entry, info)) and each folder to go into (enter(name) -> Result<Sink>).
template <typename Sink>
Status walk_backup_source(std::string_view source, bool top_level, Sink& sink) {
    auto entries = platform::list_directory(source);
    if (!entries) return Error("读取目录失败: " + std::string(source));
    for (const auto& e : *entries) {
        auto info = platform::symlink_metadata(e.path);
        if (!info) return Error("获取元数据失败: " + e.path);
        if (info->attributes.is_reparse_point) {
            VLOG_DEBUG("跳过重解析点", {"path", e.path});
            continue;
        }
        const std::string lower = utils::to_lower_unicode(e.name);
        if (info->attributes.is_directory) {
            if (top_level && lower == "appdata") {
                VLOG_DEBUG("跳过顶层 AppData 目录", {"path", e.path});
                continue;
            }
            auto inner = sink.enter(e.name);
            if (!inner) return inner.error();
            if (auto s = walk_backup_source(e.path, false, *inner); !s) return s;
            continue;
        }
        if (lower.starts_with("ntuser.dat")) {
            VLOG_DEBUG("跳过 NTUSER.DAT 蜂巢文件", {"path", e.path});
            continue;
        }
        if (auto s = sink.file(e, *info); !s) return s;
    }
    return ok_status();
}

// Copies into a held folder, each subfolder made relative to it.
struct CopySink {
    const platform::HeldFolder& target;
    uint64_t& files;
    uint64_t& bytes;
    std::unique_ptr<platform::HeldFolder> owned;  // the subfolder this sink copies into, if any

    Result<CopySink> enter(const std::string& name) {
        auto sub = target.create_folder(name);
        if (!sub) return Error("创建备份子目录失败: " + utils::winpath::join(target.path(), name));
        CopySink inner{**sub, files, bytes, nullptr};
        inner.owned = std::move(sub).value();
        return inner;
    }
    Status file(const platform::DirEntry& e, const platform::FileInfo&) {
        auto copied = target.copy_file_in(e.name, e.path);
        if (!copied) return Error("复制文件失败: " + e.path);
        files += 1;
        utils::add_saturating(bytes, *copied);
        return ok_status();
    }
};

struct CountSink {
    uint64_t& files;
    uint64_t& bytes;

    Result<CountSink> enter(const std::string&) { return CountSink{files, bytes}; }
    Status file(const platform::DirEntry&, const platform::FileInfo& info) {
        files += 1;
        utils::add_saturating(bytes, info.size);
        return ok_status();
    }
};

// True when the backup lies on the profile's own volume: the same volume identity and the same
// drive in the final paths.
bool on_same_volume(const std::optional<platform::FileIdentity>& profile_id, const std::string& profile_final,
                    const platform::HeldFolder& backup, const std::string& backup_final) {
    auto backup_id = backup.identity();
    if (!profile_id || !backup_id || profile_id->volume != backup_id->volume) return false;
    return profile_final.size() >= 2 && backup_final.size() >= 2 &&
           utils::equal_ascii_nocase(profile_final.substr(0, 2), backup_final.substr(0, 2));
}

// The final path's key of an existing folder, or the plain key when it cannot be resolved.
std::string final_key(std::string_view path) {
    auto final_path = platform::resolve_final_path(path);
    return profile_path_key(final_path ? *final_path : std::string(path));
}

}  // namespace

Json to_json(const CleanupStats& stats) {
    Json j = Json::object();
    j["backed_up_files"] = stats.backed_up_files;
    j["backed_up_bytes"] = stats.backed_up_bytes;
    j["deleted_bytes"] = stats.deleted_bytes;
    j["reboot_pending"] = stats.reboot_pending;
    return j;
}

Status count_profile_tree(const platform::HeldFolder& folder, uint64_t& files, uint64_t& bytes) {
    auto entries = folder.list();
    if (!entries) return Error("读取目录失败: " + folder.path());
    for (const auto& e : *entries) {
        if (!e.info.attributes.is_directory || e.info.attributes.is_reparse_point) {
            files += 1;
            utils::add_saturating(bytes, e.info.size);
            continue;
        }
        auto sub = folder.open_folder(e.name);
        if (!sub) return Error("读取目录失败: " + e.path);
        if (auto s = count_profile_tree(**sub, files, bytes); !s) return s;
    }
    return ok_status();
}

Status count_backup_source(std::string_view source, uint64_t& files, uint64_t& bytes) {
    CountSink sink{files, bytes};
    return walk_backup_source(source, true, sink);
}

Status copy_profile_tree(std::string_view source, const platform::HeldFolder& target, bool top_level,
                         uint64_t& files, uint64_t& bytes) {
    CopySink sink{target, files, bytes, nullptr};
    return walk_backup_source(source, top_level, sink);
}

void set_backup_root_checked_hook_for_tests(
    std::function<void(const std::string& root, const std::string& backup_name)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_root_checked_hook = std::move(hook);
}

namespace {

// The walk below an opened folder: links are deleted themselves (never entered), folders
// emptied and removed, each deletion re-checked against where the walk expects the entry.
void delete_below(const WalkFolder& folder, uint32_t& leftovers, uint64_t& freed) {
    auto entries = folder.list();
    if (!entries) {
        VLOG_WARN("无法读取目录，计入残留", {"path", folder.path()});
        leftovers += 1;
        return;
    }
    for (const auto& e : *entries) {
        const auto& a = e.info.attributes;
        if (!a.is_directory || a.is_reparse_point) {
            const DeleteOutcome out = folder.delete_entry(e.name);
            if (!out.succeeded()) leftovers += 1;
            utils::add_saturating(freed, out.freed_bytes);
            continue;
        }
        WalkFolder sub = folder.child(e.name);
        delete_below(sub, leftovers, freed);
        if (!sub.remove_self().succeeded()) leftovers += 1;
    }
}

}  // namespace

void delete_profile_tree(std::string_view folder, uint32_t& leftovers, uint64_t& freed) {
    auto root = WalkFolder::open_root(folder);
    if (!root) {
        VLOG_WARN("无法读取目录，计入残留", {"path", folder});
        leftovers += 1;
        return;
    }
    delete_below(*root, leftovers, freed);
}

Result<std::optional<platform::FileIdentity>> prepare_backup_root(std::string_view backup_root) {
    if (platform::exists(backup_root)) return std::optional<platform::FileIdentity>{};
    const std::string root(backup_root);
    const size_t slash = root.find_last_of("\\/");
    if (slash != std::string::npos && slash > 2) {
        if (auto s = platform::create_directories(root.substr(0, slash)); !s) return s.error();
    }
    if (auto made = platform::create_private_directory(root); !made) {
        if (platform::fs_error_kind(made.error()) == platform::FsErrorKind::AlreadyExists)
            return std::optional<platform::FileIdentity>{};  // made by someone else meanwhile
        return made.error();
    }
    auto id = platform::path_identity(root);
    if (!id) return id.error();
    return std::optional<platform::FileIdentity>{*id};
}

Result<CleanupStats> backup_and_delete_orphan_profile(
    std::string_view profile_path, std::string_view backup_root,
    const std::optional<platform::FileIdentity>& root_made_here) {
    const std::string path(profile_path);
    const std::string root(backup_root);
    VLOG_INFO("开始孤立档案清理流程", {"profile", path}, {"backup_root", root});
    if (!is_absolute(path)) return Error("档案路径必须是绝对路径: " + path);
    auto info = platform::metadata(path);
    if (!info || !info->attributes.is_directory) return Error("档案目录不存在或不是目录: " + path);
    const std::string key = profile_path_key(path);
    if (auto profile = platform::env_var("USERPROFILE");
        profile && names_folder(profile_place(*profile), profile_place(path)))
        return Error("目标路径是当前用户目录，禁止清理");

    auto scanned = scan_profiles(OrphanSizes::Skipped);
    if (!scanned) return scanned.error();
    const ProfileInfo* entry = nullptr;
    for (const auto& p : *scanned) {
        if (profile_path_key(p.path) == key) {
            entry = &p;
            break;
        }
    }
    if (!entry) return Error("目标路径不是 C:\\Users 下的用户档案: " + path);
    if (entry->state != ProfileState::OrphanDir)
        return Error("目标档案不是孤立目录（当前状态: " + std::string(profile_state_name(entry->state)) +
                     "），拒绝清理");
    if (auto s = still_owned(entry->path); !s) {
        VLOG_ERROR("孤立档案仍可能属于现有账户，拒绝清理", {"path", path}, {"reason", s.error().message()});
        return s.error();
    }

    const SafetyGuard guard = SafetyGuard::create();
    const SafetyVerdict verdict = guard.check_path(path);
    if (verdict.kind == SafetyVerdict::Kind::Block) {
        VLOG_ERROR("安全校验阻止清理", {"path", path}, {"reason", verdict.reason});
        return Error("安全校验阻止清理: " + verdict.reason);
    }

    auto root_info = platform::metadata(root);
    if (!root_info || !root_info->attributes.is_directory) return Error("备份根目录不存在: " + root);
    const std::string root_link_refused = "备份根目录是重解析点（符号链接或联接点），拒绝使用: " + root;
    if (is_reparse_point(root)) return Error(root_link_refused);
    // From here on the root is this handle: the backup is made inside the folder it holds.
    auto held_root = platform::hold_folder(root);
    if (!held_root) {
        if (platform::is_refused_entry(held_root.error())) return Error(root_link_refused);
        return Error("备份根目录不存在: " + root);
    }
    if (auto s = usable_backup_root(root, **held_root, root_made_here); !s) return s.error();
    auto root_final = (*held_root)->final_path();
    if (!root_final) return Error("备份根目录不存在: " + root);
    // The plain paths and the final ones: a junction or a short name must not slip past.
    const std::string root_key = profile_path_key(root);
    const std::string root_final_key = profile_path_key(*root_final);
    for (const auto& [p, b] : {std::pair{key, root_key}, std::pair{final_key(path), root_final_key}}) {
        if (within(b, p)) return Error("备份根目录不能位于待删除档案内部");
        if (p.starts_with(b + "\\")) return Error("待删除档案不能位于备份根目录内部");
    }

    const std::string name = last_component(path);
    if (name.empty()) return Error("备份阶段失败，已中止清理: 档案路径缺少目录名");
    const std::string leaf = name + "-备份-" + local_time_stamp();
    const std::string backup_dir = utils::winpath::join(root, leaf);
    run_root_checked_hook(root, leaf);

    CleanupStats stats;
    auto backup = (*held_root)->create_folder(leaf, platform::FolderAccess::Private);
    if (!backup) return Error("备份阶段失败，已中止清理: 创建备份目录失败: " + backup_dir);
    // The backup must lie where the root was checked to be: once made, and again before anything
    // is deleted.
    const auto backup_in_root = [&]() -> Result<std::string> {
        auto final = (*backup)->final_path();
        if (!final || profile_path_key(*final) != profile_path_key(utils::winpath::join(*root_final, leaf)))
            return Error("备份阶段失败，已中止清理: 备份目录不在备份根目录内: " + backup_dir);
        return final;
    };
    if (auto placed = backup_in_root(); !placed) return placed.error();
    VLOG_INFO("开始备份档案内容", {"backup_dir", backup_dir});
    if (auto s = copy_profile_tree(path, **backup, true, stats.backed_up_files, stats.backed_up_bytes); !s)
        return Error("备份阶段失败，已中止清理: " + s.error().message());
    VLOG_INFO("备份完成", {"backup_dir", backup_dir}, {"files", stats.backed_up_files},
              {"bytes", stats.backed_up_bytes});

    // The copy counted through the handles it was made by, against the source counted on its own.
    {
        uint64_t files = 0, bytes = 0, source_files = 0, source_bytes = 0;
        std::optional<std::string> mismatch;
        if (!count_profile_tree(**backup, files, bytes)) {
            mismatch = "统计备份目录失败: " + backup_dir;
        } else if (!count_backup_source(path, source_files, source_bytes)) {
            mismatch = "统计档案目录失败: " + path;
        } else if (files != source_files || bytes != source_bytes) {
            mismatch = "备份与源不一致: 备份 " + std::to_string(files) + " 文件 / " + std::to_string(bytes) +
                       " 字节, 预期 " + std::to_string(source_files) + " 文件 / " +
                       std::to_string(source_bytes) + " 字节";
        }
        if (mismatch) {
            VLOG_ERROR("备份校验不一致，绝对不执行删除", {"mismatch", *mismatch}, {"backup_dir", backup_dir});
            return Error("备份校验不一致（" + *mismatch + "），已中止删除，请检查备份目录: " + backup_dir);
        }
    }

    auto backup_final = backup_in_root();
    if (!backup_final) return backup_final.error();

    const auto profile_id = platform::path_identity(path);
    auto profile_final = platform::resolve_final_path(path);
    const bool same_volume = on_same_volume(profile_id ? std::optional(*profile_id) : std::nullopt,
                                            profile_final ? *profile_final : path, **backup, *backup_final);

    VLOG_INFO("备份校验通过，开始删除档案目录", {"path", path});
    uint32_t leftovers = 0;
    uint64_t freed = 0;
    delete_profile_tree(path, leftovers, freed);
    auto root_walk = WalkFolder::open_root(path);
    if (!root_walk || !root_walk->remove_self().succeeded()) leftovers += 1;
    if (leftovers > 0)
        VLOG_WARN("存在被锁定的文件/目录残留，将在后续重启清理机制中处理", {"count", leftovers});
    stats.deleted_bytes = !same_volume                    ? freed
                          : freed > stats.backed_up_bytes ? freed - stats.backed_up_bytes
                                                          : 0;
    stats.reboot_pending = leftovers;
    VLOG_INFO("孤立档案清理完成", {"path", path}, {"freed", stats.deleted_bytes},
              {"reboot_pending", leftovers});
    return stats;
}

}  // namespace velmora::engine
