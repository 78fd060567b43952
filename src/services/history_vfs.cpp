#include "services/history_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "services/app_data.h"
#include "utils/log.h"
#include "utils/winpath.h"

namespace velmora::services::history_vfs {

struct FolderGrant::Entry {
    std::string library_folder;
    std::string windows_folder;
    std::unique_ptr<platform::HeldFolder> folder;
    std::mutex refusal_mutex;
    std::optional<Refusal> refusal;
};

namespace {

static constexpr std::string_view kLogTarget = "velmora::services::history";

constexpr const char* kVfsName = "velmora-own-files";

std::mutex g_grants_mutex;
std::vector<FolderGrant::Entry*> g_grants;

// A name as SQLite gives it, taken apart: the granted folder it lies in (none when it lies in no
// granted folder), its own name, and its Windows path for messages.
struct Place {
    FolderGrant::Entry* grant = nullptr;
    std::string leaf;
    std::string shown;
};

Place place_of(const char* library_name) {
    Place out;
    const std::string_view name(library_name);
    const size_t sep = name.find_last_of("\\/");
    out.shown = std::string(name);
    if (sep == std::string_view::npos) return out;
    out.leaf = std::string(name.substr(sep + 1));
    std::lock_guard lock(g_grants_mutex);
    for (auto* grant : g_grants) {
        if (grant->library_folder == name.substr(0, sep)) {
            out.grant = grant;
            out.shown = utils::winpath::join(grant->windows_folder, out.leaf);
            break;
        }
    }
    return out;
}

void refuse(FolderGrant::Entry* grant, const std::string& path, Error reason) {
    if (!grant) return;  // a name outside every granted folder: SQLite's own error says enough
    std::lock_guard lock(grant->refusal_mutex);
    grant->refusal = Refusal{path, std::move(reason)};
}

sqlite3_vfs* real_of(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int checked_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* real = real_of(vfs);
    if (!name) return real->xOpen(real, name, file, flags, out_flags);  // a nameless temporary file
    const Place place = place_of(name);
    if (!place.grant) {
        return SQLITE_CANTOPEN;
    }
    app_data::run_own_file_open_hook(place.shown);
    auto claim = place.grant->folder->claim_file(place.leaf, (flags & SQLITE_OPEN_CREATE) != 0);
    if (!claim) {
        refuse(place.grant, place.shown, claim.error());
        return SQLITE_CANTOPEN;
    }
    const int rc = real->xOpen(real, name, file, flags, out_flags);
    if (rc != SQLITE_OK) return rc;
    void* handle = nullptr;  // Windows' SQLite tells its handle; others leave it empty
    if (file->pMethods && file->pMethods->xFileControl)
        (void)file->pMethods->xFileControl(file, SQLITE_FCNTL_WIN32_GET_HANDLE, &handle);
    if (Status same = (*claim)->confirm(handle); !same) {
        if (file->pMethods) file->pMethods->xClose(file);
        file->pMethods = nullptr;
        refuse(place.grant, place.shown, same.error());
        return SQLITE_CANTOPEN;
    }
    return SQLITE_OK;
}

int checked_delete(sqlite3_vfs*, const char* name, int) {
    const Place place = place_of(name);
    if (!place.grant) return SQLITE_IOERR_DELETE;
    Status gone = place.grant->folder->delete_file(place.leaf);
    if (gone) return SQLITE_OK;
    if (platform::fs_error_kind(gone.error()) == platform::FsErrorKind::NotFound)
        return SQLITE_IOERR_DELETE_NOENT;
    VLOG_WARN("历史数据库的附属文件未删除", {"path", place.shown}, {"error", gone.error().full_text()});
    if (platform::is_refused_entry(gone.error())) refuse(place.grant, place.shown, std::move(gone).error());
    return SQLITE_IOERR_DELETE;
}

int pass_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return real_of(vfs)->xAccess(real_of(vfs), name, flags, out);
}

// The program names its files by absolute paths; the default VFSes would resolve links in them.
int verbatim_pathname(sqlite3_vfs*, const char* name, int n_out, char* out) {
    sqlite3_snprintf(n_out, out, "%s", name);
    return SQLITE_OK;
}

void* pass_dl_open(sqlite3_vfs* vfs, const char* file) {
    return real_of(vfs)->xDlOpen(real_of(vfs), file);
}
void pass_dl_error(sqlite3_vfs* vfs, int n, char* out) {
    real_of(vfs)->xDlError(real_of(vfs), n, out);
}
void (*pass_dl_sym(sqlite3_vfs* vfs, void* lib, const char* symbol))(void) {
    return real_of(vfs)->xDlSym(real_of(vfs), lib, symbol);
}
void pass_dl_close(sqlite3_vfs* vfs, void* lib) {
    real_of(vfs)->xDlClose(real_of(vfs), lib);
}
int pass_randomness(sqlite3_vfs* vfs, int n, char* out) {
    return real_of(vfs)->xRandomness(real_of(vfs), n, out);
}
int pass_sleep(sqlite3_vfs* vfs, int microseconds) {
    return real_of(vfs)->xSleep(real_of(vfs), microseconds);
}
int pass_current_time(sqlite3_vfs* vfs, double* out) {
    return real_of(vfs)->xCurrentTime(real_of(vfs), out);
}
int pass_last_error(sqlite3_vfs* vfs, int n, char* out) {
    return real_of(vfs)->xGetLastError(real_of(vfs), n, out);
}
int pass_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    sqlite3_vfs* real = real_of(vfs);
    if (real->iVersion >= 2 && real->xCurrentTimeInt64) return real->xCurrentTimeInt64(real, out);
    double days = 0;
    const int rc = real->xCurrentTime(real, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

sqlite3_vfs g_vfs{};

}  // namespace

Result<const char*> name() {
    static std::once_flag once;
    static int registered = SQLITE_ERROR;
    std::call_once(once, [] {
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (!real) return;
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = real->szOsFile;
        g_vfs.mxPathname = real->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.pAppData = real;
        g_vfs.xOpen = checked_open;
        g_vfs.xDelete = checked_delete;
        g_vfs.xAccess = pass_access;
        g_vfs.xFullPathname = verbatim_pathname;
        g_vfs.xDlOpen = pass_dl_open;
        g_vfs.xDlError = pass_dl_error;
        g_vfs.xDlSym = pass_dl_sym;
        g_vfs.xDlClose = pass_dl_close;
        g_vfs.xRandomness = pass_randomness;
        g_vfs.xSleep = pass_sleep;
        g_vfs.xCurrentTime = pass_current_time;
        g_vfs.xGetLastError = pass_last_error;
        g_vfs.xCurrentTimeInt64 = pass_current_time_int64;
        registered = sqlite3_vfs_register(&g_vfs, 0);
    });
    if (registered != SQLITE_OK) return Error("SQLite 没有可用的文件系统层").set_code(registered);
    return kVfsName;
}

FolderGrant::FolderGrant(std::string library_folder, std::string windows_folder,
                         std::unique_ptr<platform::HeldFolder> folder)
    : entry_(new Entry{std::move(library_folder), std::move(windows_folder), std::move(folder)}) {
    std::lock_guard lock(g_grants_mutex);
    g_grants.push_back(entry_);
}

FolderGrant::~FolderGrant() {
    {
        std::lock_guard lock(g_grants_mutex);
        g_grants.erase(std::remove(g_grants.begin(), g_grants.end(), entry_), g_grants.end());
    }
    delete entry_;
}

std::optional<Refusal> FolderGrant::take_refusal() {
    std::lock_guard lock(entry_->refusal_mutex);
    return std::exchange(entry_->refusal, std::nullopt);
}

}  // namespace velmora::services::history_vfs
