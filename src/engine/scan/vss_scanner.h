// The shadow-copy scanner (category `vss_shadows`, drive C: only): counts the restore points
// that "vssadmin list shadows" lists and reads the storage they use from "vssadmin list
// shadowstorage"; one finding stands for deleting all but the newest.
#pragma once

#include "engine/scan/scanner.h"

namespace velmora::engine {

class VssScanner final : public Scanner {
public:
    Result<ScanCategory> scan(const ScanContext& context, const ProgressSender& progress) override;
    std::string_view id() const override { return "vss"; }
};

}  // namespace velmora::engine
