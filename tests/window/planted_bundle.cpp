// Stands for code another program of the user could plant in a folder that the web view library
// loads code from: once loaded, it says so on standard error, which the program's processes share.
#include <unistd.h>

namespace {

struct SayLoaded {
    SayLoaded() {
        static const char kLine[] = "planted code loaded\n";
        (void)!write(2, kLine, sizeof kLine - 1);
    }
} say_loaded;

}  // namespace
