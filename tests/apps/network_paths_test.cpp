// The network paths in a Windows host's parameters, found from the text alone: each one keeps an
// uninstaller from starting elevated, while a drive's own path forms are left to the check of
// who may change them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/uninstall_start.h"

namespace velmora::commands {
namespace {

TEST(NetworkPathsIn, FromTheTextAlone) {
    struct Case {
        const char* parameters;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"\\\\server\\share\\x.dll,U", {"\\\\server\\share\\x.dll"}},
        {"\"\\\\?\\UNC\\server\\share\\x.dll\",U", {"\\\\?\\UNC\\server\\share\\x.dll"}},
        {"/i //server/share/x.msi /qb", {"//server/share/x.msi"}},
        {"/qn PACKAGE=\\\\srv\\d\\a.msi;\\\\srv\\d\\b.msi", {"\\\\srv\\d\\a.msi", "\\\\srv\\d\\b.msi"}},
        // A URL names another machine's file too.
        {"url.dll,FileProtocolHandler http://host/x.hta", {"//host/x.hta"}},
        // A doubled separator inside a path is not told apart from one.
        {"\"C:\\Program Files\\\\x.dll\",U", {"\\\\x.dll"}},
        // A drive's own forms.
        {"\"\\\\?\\C:\\Program Files\\x.dll\",U", {}},
        {"\\\\.\\C:\\Users\\Public\\x.dll,U", {}},
        {"/LOG=C:\\\\logs\\u.txt", {}},
        {"/X{12345678-1234-1234-1234-123456789012} /qn", {}},
        {"", {}},
        {"\\", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(network_paths_in(c.parameters), c.found) << c.parameters;
}

}  // namespace
}  // namespace velmora::commands
