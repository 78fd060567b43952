#include "harness/scan_probe.h"

#include "app/runtime.h"
#include "commands/scan_wiring.h"
#include "engine/scan/scan_orchestrator.h"
#include "engine/scan/system_scanner.h"
#include "platform/volume_index.h"

namespace velmora::harness {
namespace {

class IndexProbe final : public engine::Scanner {
public:
    Result<engine::ScanCategory> scan(const engine::ScanContext& context,
                                      const engine::ProgressSender& progress) override {
        engine::ScanCategory c;
        c.id = "index_probe";
        c.name = "index_probe";
        c.risk_level = "safe";
        if (index_) {
            // An information-only id: the probe's item is reported as it is, never judged for cleaning.
            c.items.push_back(engine::ScanItem{"index", index_->records.size(), "safe", "dir-space-info",
                                               index_->file_sizes ? "file_sizes" : "no_file_sizes",
                                               std::nullopt, false});
            c.total_bytes = index_->records.size();
        }
        (void)progress.send(engine::ScanProgressEvent{"file", context.session_id, 100.0, "", 1, 0, "", true});
        return c;
    }
    std::string_view id() const override { return "file"; }
    void set_volume_index(engine::VolumeIndexRef index) override { index_ = std::move(index); }

private:
    engine::VolumeIndexRef index_;
};

}  // namespace

void scan_with_index(app::CommandContext& ctx) {
    std::optional<engine::ScanConfig> requested;
    if (!ctx.optional_arg("config", requested)) return;
    if (!engine::scan_state().try_start())
        return ctx.reject("已有扫描任务正在进行中，请等待完成或取消后重试");
    engine::CancelFlag cancel = engine::make_cancel_flag();
    engine::SessionDeps deps;
    deps.app = ctx.app().emitter();
    deps.blocking = &app::shell_runtime().blocking;
    deps.build_index = &commands::build_scan_index;
    deps.activate_usn = [](const engine::CancelFlag& flag) { return engine::activate_usn_elevated(flag); };
    deps.select = [](const engine::ScanConfig&, const engine::SessionDeps&) {
        engine::ScannerList list;
        list.push_back(std::make_unique<engine::SystemScanner>());
        list.push_back(std::make_unique<IndexProbe>());
        return list;
    };
    Result<engine::ScanResult> result = Error("not run");
    {
        engine::CancelWatcher watcher(cancel);
        result = engine::run_scan_session(requested.value_or(engine::ScanConfig{}), cancel, deps);
    }
    engine::scan_state().finish();
    if (!result) return ctx.reject(result.error().full_text());
    ctx.resolve(engine::to_json(*result));
}

}  // namespace velmora::harness
