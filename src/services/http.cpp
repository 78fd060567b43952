#include "services/http.h"

#include "utils/fatal.h"

namespace velmora::services {

std::shared_ptr<platform::HttpClient> build_hardened_client(uint64_t timeout_seconds) {
    platform::HttpClientSettings settings;
    settings.total_timeout_seconds = timeout_seconds;
    settings.connect_timeout_seconds = 10;
    auto client = platform::make_http_client(settings);
    if (!client.ok()) fatal("构建加固型 HTTP 客户端失败: " + client.error().full_text());
    return std::move(client).value();
}

std::shared_ptr<platform::HttpClient> shared_http_client() {
    // Built once, by whichever caller comes first; racing callers wait for that build.
    // Never destroyed, so that sends still in flight at exit keep a live client.
    static const auto* client = new std::shared_ptr<platform::HttpClient>(build_hardened_client(5));
    return *client;
}

}  // namespace velmora::services
