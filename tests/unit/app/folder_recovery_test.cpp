// The recordings a crash left, finished when the program starts on their
// folder and when Browse chooses it, off the UI thread; the window waits for
// that work when it closes.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/app_state.h"
#include "app_harness.h"
#include "compat/text.h"

namespace {

using apptest::AppHarness;
using apptest::WaitUntil;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The top-level box right after the ftyp: the old movie header, or the mdat
// it became once the file was finished.
std::string SecondBox(const std::string& bytes) {
    if (bytes.size() < 8) return "";
    size_t ftyp = static_cast<unsigned char>(bytes[0]) << 24 | static_cast<unsigned char>(bytes[1]) << 16 |
                  static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
    return bytes.size() >= ftyp + 8 ? bytes.substr(ftyp + 4, 4) : "";
}

TEST(FolderRecovery, TheFolderOfTheStartAndOfBrowseIsRecovered) {
    for (bool atStartUp : {true, false}) {
        SCOPED_TRACE(atStartUp ? "at start-up" : "after Browse");
        char folderName[] = "/tmp/velbrook-app-recovery-XXXXXX";
        ASSERT_NE(mkdtemp(folderName), nullptr);
        const std::string folder = folderName;
        const std::string left = folder + "/Rec_20240131_235959.mp4";
        std::ofstream(left, std::ios::binary)
            << ReadAll(std::string(VELBROOK_FRAGMENTED_FIXTURES) + "/lavf_empty_moov.mp4");
        ASSERT_EQ(SecondBox(ReadAll(left)), "moov");
        {
            AppHarness app;
            app.shell.SetFolderPath(S_OK, atStartUp ? compat::FromFileSystemPath(folder) : L"Q:\\Videos");
            app.Launch();
            if (!atStartUp) {
                app.shell.ScriptBrowseChoice(compat::FromFileSystemPath(folder));
                app.Command(IDC_BROWSE);
            }
            EXPECT_TRUE(WaitUntil([&] { return SecondBox(ReadAll(left)) == "mdat"; }));
            app.Close();
            int code = -1;
            EXPECT_TRUE(app.WaitForExit(&code));
            EXPECT_EQ(code, 0);
        }
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
}

}  // namespace
