// A volume index made from real folders, for scanner tests that compare the index road with a
// walk of the same files.
#pragma once

#include <string>
#include <vector>

#include "platform/volume_index.h"

namespace velmora::testing {

// Indexes the tree below `folder` (a Windows path such as "C:\scratch\profile"): one directory
// record for each folder on the way from the drive root, then every entry below it, walked
// depth first in listing order (links recorded, not entered). Record numbers ascend in that
// order from 64 (the root is record 5), so index order is walk order. With `sizes` each file
// record carries its length and `file_sizes` is true; without, sizes are 0 as from the journal.
platform::VolumeIndex index_of_folder(const std::string& folder, bool sizes);

// The same for several folders of one drive, in one index.
platform::VolumeIndex index_of_folders(const std::vector<std::string>& folders, bool sizes);

}  // namespace velmora::testing
