// Usage events: a few named events with a random installation id, sent fire-and-forget to the
// API, and the settings file `config.toml` that holds the id.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace velmora::services {

// The settings record, stored as TOML in %LOCALAPPDATA%\Velmora\config.toml.
struct AppConfig {
    std::vector<std::string> exclude_paths;
    std::string ui_theme = "light";
    std::optional<std::string> last_scan_time;
    std::string device_id;  // a random UUID v4 when the file has none
};

// The program version sent with every event.
inline constexpr std::string_view kClientVersion = "1.1.0";

// A new random UUID version 4, hyphenated lower case.
std::string new_uuid_v4();

// Reads the settings from TOML text; the error is the parser's text.
Result<AppConfig> parse_app_config(std::string_view text);

// The TOML form of the settings: one `key = value` line per key, in record order.
std::string serialize_app_config(const AppConfig& config);

// Reads the settings file, creating it with a new device id when it does not exist. Errors are
// the display texts the usage events log.
Result<AppConfig> load_or_create_app_config();

// Valid names: 1 to 64 characters, a lower-case letter first, then lower-case letters, digits
// and underscores.
bool validate_event_name(std::string_view name);
inline constexpr std::string_view kInvalidEventNameMessage =
    "事件名格式非法（应为 snake_case，不超过 64 位）";

// The JSON body of one event.
Json track_event_request(std::string_view device_id, std::string_view event, const std::optional<Json>& meta);

// "{base}/api/v1/events" with the base from VELMORA_API_BASE_URL (else the built-in API
// address), its trailing slashes cut.
std::string events_url();

// Reports one usage event. Reads the settings on the caller's thread, then hands the request to
// a send of its own and returns; never fails and never waits for the network.
void track_event(std::string_view event, std::optional<Json> meta = std::nullopt);

// Performs one POST of an event body (the body of a send task).
void send_track_event(const std::string& url, const Json& request);

// Waits until every send started so far has ended, at most `limit`. True when none is left.
// Called at the end of the process (and by tests).
bool wait_for_pending_events(std::chrono::milliseconds limit);

}  // namespace velmora::services
