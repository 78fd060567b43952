// The fuzz targets link the NTFS reader with the platform code it runs and nothing more: the
// sanitizers own the handling of fatal signals that the program's threads otherwise set up.
namespace velmora::platform {

void install_alternate_signal_stack() {}

}  // namespace velmora::platform
