// The updater: reads the update manifest from the configured endpoints, downloads the package
// it names, checks the package's minisign signature against the configured public key and
// starts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "services/update/manifest.h"
#include "services/update/minisign.h"
#include "utils/result.h"

namespace velmora::services::update {

// Bounds of the download: waiting for a connection, and the slowest transfer it keeps up
// (less than 1 KiB/s over 60 s ends it).
inline constexpr uint64_t kConnectTimeoutSeconds = 10;
inline constexpr uint64_t kDownloadMinBytesPerSecond = 1024;
inline constexpr std::chrono::milliseconds kDownloadSpeedWindow{60000};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;                // Base64 of the two-line minisign public-key file
    bool allow_loopback_http = false;  // test configurations only
    std::chrono::milliseconds speed_window = kDownloadSpeedWindow;  // shorter only in tests
};
// The manifest request's total time.
inline constexpr uint64_t kManifestTimeoutSeconds = 30;
// Received bytes are reported in pieces of at least this size (the last one may be smaller).
inline constexpr uint64_t kProgressStep = 64 * 1024;

class Updater {
public:
    // Fails when the public key cannot be decoded.
    static Result<Updater> create(UpdaterSettings settings, app::SemanticVersion current);

    // The manifest of a strictly newer version, or none. Each endpoint is asked in order until
    // one gives a usable manifest; when none does, the error is the last endpoint's.
    Result<std::optional<Manifest>> check() const;

    // Called with the number of bytes received since the last call and the Content-Length when
    // the server sent one.
    using ChunkCallback = std::function<void(uint64_t bytes, std::optional<uint64_t> total)>;

    // Downloads the package into a new file under %LOCALAPPDATA%\Velmora\updates and verifies
    // it; copies it through the held file into a new private folder in the Windows folder's Temp
    // ("Velmora-update-<random>"), verifies the copy again through its own handle and starts the
    // copy. `on_downloaded` runs once the whole package has arrived. The download is removed in
    // any case; the copy and its folder too unless the copy started (then at the next start-up).
    Status download_and_install(const Manifest& manifest, const ChunkCallback& on_chunk,
                                const std::function<void()>& on_downloaded) const;

private:
    Updater(UpdaterSettings settings, MinisignPublicKey key, app::SemanticVersion current)
        : settings_(std::move(settings)), key_(key), current_(current) {}

    UpdaterSettings settings_;
    MinisignPublicKey key_;
    app::SemanticVersion current_;
};

// The folder the packages are downloaded into.
Result<std::string> updates_folder();

// The name of the private folders verified packages are started from begins so.
inline constexpr std::string_view kInstallFolderPrefix = "Velmora-update-";

// Start-up: removes the packages earlier runs left in the updates folder ("Velmora_*.exe"
// regular files with one name), only while that folder is a real folder: a link there never
// steers a deletion; and the folders packages were started from ("Velmora-update-*" in the
// Windows folder's Temp, real folders owned by SYSTEM or Administrators) with the plain files in
// them. Each failure is logged; nothing else is touched.
void remove_leftover_packages();

// The error text of a download that was too slow.
inline constexpr std::string_view kDownloadTooSlow = "下载速度过低，已中止";

}  // namespace velmora::services::update
