// The clean routines of the special ids that name a Windows facility or a fixed location: the
// recycle bin, registry leftovers, the hibernation file, archived event logs, thumbnail caches,
// old Windows installations and upgrade leftovers, memory dumps, orphaned profiles and single
// downloaded files. Each acts only on what its id stands for: a path that is not its id's own
// location is refused untouched ("system_protected").
#pragma once

#include <string>

#include "engine/clean/delete_primitives.h"
#include "engine/clean/special_routines.h"

namespace velmora::engine {

DeleteOutcome clean_recycle_bin(const SpecialTargetContext& context);
DeleteOutcome clean_registry_key(const SpecialTargetContext& context);
DeleteOutcome clean_hibernation_file(const SpecialTargetContext& context);
DeleteOutcome clean_event_log_archives(const SpecialTargetContext& context);
DeleteOutcome clean_thumbnail_cache(const SpecialTargetContext& context);
DeleteOutcome clean_windows_old(const SpecialTargetContext& context);
DeleteOutcome clean_memory_dump(const SpecialTargetContext& context);
DeleteOutcome clean_orphan_profile(const SpecialTargetContext& context);
DeleteOutcome clean_download_file(const SpecialTargetContext& context);

// The hibernation routine with the tool given (tests start a stand-in).
DeleteOutcome clean_hibernation_file_with(const SpecialTargetContext& context, const std::string& powercfg);

// Where an orphaned profile is backed up: "D:\VelmoraBackup" when D:\ is a folder, else
// "VelmoraBackup" in the USERPROFILE folder ("D:\VelmoraBackup" without USERPROFILE).
std::string orphan_backup_root();

}  // namespace velmora::engine
