// How the scan engine holds the shared, read-only volume index of one scan.
#pragma once

#include <memory>

namespace velmora::platform {
struct VolumeIndex;
}

namespace velmora::engine {
using VolumeIndexRef = std::shared_ptr<const platform::VolumeIndex>;
}
