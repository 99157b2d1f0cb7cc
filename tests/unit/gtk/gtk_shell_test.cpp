#include <gtest/gtest.h>

#include "compat/shell_items.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compat/gtk/gtk_shell.h"

namespace {

using compat::ShellBackend;
using compat::gtk::GtkShell;
using compat::gtk::LanguageFromEnvironment;
using compat::gtk::LanguageFromLocale;

struct LocaleCase {
    const char* locale;
    LANGID language;
};

TEST(UiLanguage, FollowsTheLocaleName) {
    const LocaleCase cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_CN", 0x0804},   {"zh", 0x0804},           {"zh.UTF-8", 0x0804},
        {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0C04},   {"zh_SG.GB2312", 0x1004}, {"zh_MO", 0x1404},
        {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0409},   {"ja_JP.UTF-8", 0x0409},  {"C", 0x0409},
        {"POSIX", 0x0409},       {"C.UTF-8", 0x0409}, {"zha_CN", 0x0409},       {"", 0x0409},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageFromLocale(c.locale), c.language) << c.locale;
    EXPECT_EQ(LanguageFromLocale(nullptr), 0x0409);
}

class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? value : "", value != nullptr});
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& s : saved_) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
};

TEST_F(Environment, FirstSetVariableWinsInTheOrderLcAllLcMessagesLang) {
    EXPECT_EQ(LanguageFromEnvironment(), 0x0409);  // none set
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(LanguageFromEnvironment(), 0x0804);
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    EXPECT_EQ(LanguageFromEnvironment(), 0x0409);
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(LanguageFromEnvironment(), 0x0404);
    setenv("LC_ALL", "", 1);  // empty counts as not set
    EXPECT_EQ(LanguageFromEnvironment(), 0x0409);
}

// A home folder of our own; GLib reads HOME once, so main sets it first.
std::string g_home;

// The folder as the program gets it: as Linux users write it.
std::wstring AsShown(const std::string& path) {
    std::wstring out;
    for (char c : path) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

void WriteUserDirs(const std::string& videosLine) {
    std::string config = g_home + "/.config";
    g_mkdir_with_parents(config.c_str(), 0700);
    std::ofstream(config + "/user-dirs.dirs") << videosLine << "\n";
    g_reload_user_special_dirs_cache();
}

bool IsFolder(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

// First: GLib keeps a folder it once read when a later file names none.
TEST(VideosFolder, IsVideosInTheHomeFolderWhenXdgNamesNoneOrTheHomeItself) {
    for (const char* line : {"# no videos folder", "XDG_VIDEOS_DIR=\"$HOME/\""}) {
        WriteUserDirs(line);
        GtkShell shell(nullptr);
        std::wstring path;
        ASSERT_EQ(shell.FolderPath(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, &path), S_OK) << line;
        EXPECT_EQ(path, AsShown(g_home + "/Videos")) << line;
        EXPECT_TRUE(IsFolder(g_home + "/Videos")) << line;
    }
}

TEST(VideosFolder, IsTheXdgVideosFolderAsWindowsTextAndExistsAfterwards) {
    WriteUserDirs("XDG_VIDEOS_DIR=\"$HOME/Clips\"");
    GtkShell shell(nullptr);
    std::wstring path;
    ASSERT_EQ(shell.FolderPath(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, &path), S_OK);
    EXPECT_EQ(path, AsShown(g_home + "/Clips"));
    EXPECT_TRUE(IsFolder(g_home + "/Clips"));
}

TEST(VideosFolder, ThatCannotBeCreatedIsStillNamedSoThatStartReportsIt) {
    std::string blocker = g_home + "/plain-file";
    std::ofstream(blocker) << "x";
    WriteUserDirs("XDG_VIDEOS_DIR=\"" + blocker + "/Videos\"");
    GtkShell shell(nullptr);
    std::wstring path;
    ASSERT_EQ(shell.FolderPath(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, &path), S_OK);
    EXPECT_EQ(path, AsShown(blocker + "/Videos"));
}

TEST(VideosFolder, LongerThanMaxPathIsGivenWholeAndOnlyTheKnownFolderCallTakesIt) {
    std::string longName(200, 'v');
    std::string folder = g_home + "/" + longName + "/" + longName;
    WriteUserDirs("XDG_VIDEOS_DIR=\"" + folder + "\"");
    GtkShell shell(nullptr);
    std::wstring path;
    ASSERT_EQ(shell.FolderPath(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, &path), S_OK);
    EXPECT_EQ(path, AsShown(folder));
    EXPECT_TRUE(IsFolder(folder));
    // Through the calls: SHGetFolderPathW's buffer holds MAX_PATH characters
    // and is left alone; SHGetKnownFolderPath gives the whole folder.
    ShellBackend* previous = compat::SetShellBackend(&shell);
    wchar_t buffer[MAX_PATH] = {L'?', L'\0'};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, buffer),
              HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(std::wstring(buffer), L"?");
    PWSTR known = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Videos, KF_FLAG_DEFAULT, nullptr, &known), S_OK);
    EXPECT_EQ(std::wstring(known), AsShown(folder));
    CoTaskMemFree(known);
    compat::SetShellBackend(previous);
}

TEST(VideosFolder, WithABackslashInItsNameIsNotHandedOverAsWindowsText) {
    // A backslash would read as a separator: the recording would go elsewhere.
    WriteUserDirs("XDG_VIDEOS_DIR=\"$HOME/back\\\\slash\"");
    GtkShell shell(nullptr);
    std::wstring path = L"?";
    EXPECT_TRUE(FAILED(shell.FolderPath(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, &path)));
    EXPECT_EQ(path, L"?");
}

TEST(VideosFolder, UnknownFolderIdIsAnInvalidArgument) {
    GtkShell shell(nullptr);
    std::wstring path;
    EXPECT_EQ(shell.FolderPath(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, &path), E_INVALIDARG);
}

TEST(FolderItem, GivesItsPathBackAsWindowsText) {
    GtkShell shell(nullptr);
    PIDLIST_ABSOLUTE list = compat::CreatePathIDList(L"\\home\\you\\\x89C6\x9891");
    ASSERT_NE(list, nullptr);
    std::wstring path;
    EXPECT_TRUE(shell.PathFromIDList(list, &path));
    EXPECT_EQ(path, L"\\home\\you\\\x89C6\x9891");
    CoTaskMemFree(list);
}

// SHGetPathFromIDListW's buffer holds MAX_PATH characters; the Ex call takes
// the caller's size. A path that does not fit leaves the buffer alone.
TEST(FolderItem, LongerThanTheBufferGivesNoPathAndAForeignItemNone) {
    GtkShell shell(nullptr);
    ShellBackend* previous = compat::SetShellBackend(&shell);
    const std::wstring longPath = L"/" + std::wstring(MAX_PATH, L'x');
    PIDLIST_ABSOLUTE list = compat::CreatePathIDList(longPath);
    ASSERT_NE(list, nullptr);
    std::wstring whole;
    EXPECT_TRUE(shell.PathFromIDList(list, &whole));
    EXPECT_EQ(whole, longPath);
    struct Case {
        DWORD capacity;
        bool fits;
    };
    for (Case c : {Case{MAX_PATH, false}, Case{static_cast<DWORD>(longPath.size()), false},
                   Case{static_cast<DWORD>(longPath.size() + 1), true}, Case{32768, true}}) {
        SCOPED_TRACE(c.capacity);
        std::vector<wchar_t> buffer(c.capacity, L'?');
        EXPECT_EQ(SHGetPathFromIDListEx(list, buffer.data(), c.capacity, GPFIDL_DEFAULT), c.fits ? TRUE : FALSE);
        EXPECT_EQ(std::wstring(buffer.data(), std::min<size_t>(c.capacity, longPath.size())),
                  c.fits ? longPath : std::wstring(std::min<size_t>(c.capacity, longPath.size()), L'?'));
    }
    wchar_t path[MAX_PATH] = {L'?', L'\0'};
    EXPECT_FALSE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(std::wstring(path), L"?");
    CoTaskMemFree(list);

    BYTE foreign[8] = {4, 0, 1, 2, 0, 0, 0, 0};  // one item of another kind
    EXPECT_FALSE(shell.PathFromIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(foreign), &whole));
    compat::SetShellBackend(previous);
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/velbrook-gtk-shell-XXXXXX";
    g_home = mkdtemp(pattern);
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::string remove = "rm -rf '" + g_home + "'";
    if (std::system(remove.c_str()) != 0) result = result ? result : 1;
    return result;
}
