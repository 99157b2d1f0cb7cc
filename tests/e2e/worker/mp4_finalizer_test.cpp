// The fragmented recording made a standard MP4 in place, and the file that
// every way of ending the finalisation leaves: finished, killed while the
// index is written, dead after the index but before its header, a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "compat/ffmpeg/mp4_finalizer.h"
#include "desktop_session.h"

namespace {

constexpr int kFrames = 300;

using e2e::TempFolder;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A recording as the writer leaves it while recording: the same muxer
// options, 10 s at 30 fps, a key frame every 2 s.
std::string MakeFragmented(const std::string& folder) {
    std::string path = folder + "/fragmented.mp4";
    e2e::RunCommand("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v " + std::to_string(kFrames) +
                    " -c:v libx264 -g 60 -bf 0 -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer"
                    " -frag_duration 1000000 -video_track_timescale 10000000 -movie_timescale 10000000 " +
                    e2e::ShellQuote(path));
    return path;
}

int32_t Finalize(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    int32_t status = compat::ffmpeg::FinalizeFragmentedMp4(fd);
    close(fd);
    return status;
}

// The finalisation in a process of its own, run by a shell command.
std::string FinalizeCommand(const std::string& path) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return e2e::ShellQuote(std::string(self, size_t(std::max<ssize_t>(length, 0)))) + " --finalize " +
           e2e::ShellQuote(path);
}

::testing::AssertionResult PlaysEveryFrame(const std::string& path) {
    int ffmpeg = e2e::FramesDecodedByFfmpeg(path);
    int qtdemux = e2e::FramesDecodedByQtdemux(path);
    if (ffmpeg == kFrames && qtdemux == kFrames) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ffmpeg decodes " << ffmpeg << " frames, qtdemux " << qtdemux << ", of "
                                         << kFrames;
}

TEST(Mp4Finalizer, MakesAStandardFileWithoutMovingTheMediaData) {
    TempFolder folder;
    std::string path = MakeFragmented(folder.Path());
    std::string before = ReadAll(path);
    ASSERT_FALSE(before.empty()) << "ffmpeg made no file";
    EXPECT_NE(e2e::StandardMp4(path).substr(0, 1), "{") << "a fragmented file is not standard";

    ASSERT_EQ(Finalize(path), 0);
    std::string after = ReadAll(path);
    std::string check = e2e::StandardMp4(path);
    ASSERT_EQ(check.substr(0, 1), "{") << check;
    EXPECT_EQ(e2e::JsonNumber(check, "samples"), kFrames);
    EXPECT_DOUBLE_EQ(e2e::JsonNumber(check, "duration"), kFrames / 30.0);
    EXPECT_EQ(e2e::JsonNumber(check, "keys"), kFrames / 60);
    EXPECT_NE(check.find("\"boxes\": \"ftyp mdat moov\""), std::string::npos) << check;
    EXPECT_EQ(after.substr(8, 4), "isom") << "the fragmented file's brands (iso5, iso6) are gone";
    EXPECT_EQ(after.substr(0, 28).find("iso5"), std::string::npos);
    // Everything after the old header is where it was; only the index grew.
    ASSERT_GT(after.size(), before.size());
    EXPECT_LT(after.size() - before.size(), 16u * kFrames);
    size_t header = 28 + 16;  // ftyp, then a 16-byte mdat header at the most
    EXPECT_TRUE(after.compare(header, before.size() - header, before, header, std::string::npos) == 0)
        << "bytes after the first box header moved";
    EXPECT_TRUE(PlaysEveryFrame(path));
}

// A recording past 4 GiB needs 64-bit chunk offsets (co64) and a 64-bit mdat
// header. Here the fragments lie on both sides of a free box of 4.5 GiB,
// which the file system keeps as a hole.
TEST(Mp4Finalizer, ReachesSamplesPast4GiB) {
    TempFolder folder;
    std::string original = ReadAll(MakeFragmented(folder.Path()));
    auto load32 = [](const std::string& bytes, size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    };
    size_t lastMoof = 0;
    for (size_t at = 0; at + 8 <= original.size() && load32(original, at) >= 8; at += load32(original, at))
        if (original.compare(at + 4, 4, "moof") == 0) lastMoof = at;
    ASSERT_GT(lastMoof, 0u);
    const uint64_t hole = 9ull << 29;  // 4.5 GiB
    uint8_t skip[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    for (int i = 0; i < 8; ++i) skip[8 + i] = uint8_t((hole + 16) >> (56 - 8 * i));
    std::string path = folder.Path() + "/long.mp4";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, original.data(), lastMoof, 0), ssize_t(lastMoof));
    ASSERT_EQ(pwrite(fd, skip, sizeof skip, off_t(lastMoof)), ssize_t(sizeof skip));
    size_t rest = original.size() - lastMoof;
    ASSERT_EQ(pwrite(fd, original.data() + lastMoof, rest, off_t(lastMoof + 16 + hole)), ssize_t(rest));
    close(fd);

    ASSERT_EQ(Finalize(path), 0);
    std::string check = e2e::StandardMp4(path);
    ASSERT_EQ(check.substr(0, 1), "{") << check;
    EXPECT_EQ(e2e::JsonNumber(check, "samples"), kFrames);
    std::ifstream in(path, std::ios::binary);
    std::string head(44, '\0');
    in.read(&head[0], 44);
    EXPECT_EQ(load32(head, 28), 1u) << "a 64-bit mdat size";
    EXPECT_EQ(head.substr(32, 4), "mdat");
    in.seekg(-8000, std::ios::end);
    std::string tail(8000, '\0');
    in.read(&tail[0], 8000);
    EXPECT_NE(tail.find("co64"), std::string::npos);
    EXPECT_TRUE(PlaysEveryFrame(path));
}

// Whichever step the finalisation stops at, the file plays whole: as the
// fragmented file it was, or as the standard one it became.
TEST(Mp4Finalizer, EveryStepOfItLeavesAFileThatPlaysWhole) {
    TempFolder folder;
    std::string fragmented = MakeFragmented(folder.Path());
    std::string original = ReadAll(fragmented);
    std::string finished = folder.Path() + "/finished.mp4";
    WriteAll(finished, original);
    ASSERT_EQ(Finalize(finished), 0);
    std::string index = ReadAll(finished).substr(original.size());

    {
        SCOPED_TRACE("killed while writing the index");
        std::string path = folder.Path() + "/killed.mp4";
        WriteAll(path, original);
        // The file size limit stops the writes halfway through the index,
        // and its signal kills the process there.
        size_t blocks = (original.size() + index.size() / 2) / 512;
        ASSERT_GT(blocks * 512, original.size());
        std::string outcome = e2e::RunCommand("sh -c " + e2e::ShellQuote("ulimit -f " + std::to_string(blocks) + "; " +
                                                                         FinalizeCommand(path) + "; echo $?"));
        EXPECT_EQ(outcome, std::to_string(128 + SIGXFSZ) + "\n") << "the finalisation was not killed";
        std::string left = ReadAll(path);
        EXPECT_GT(left.size(), original.size()) << "nothing of the index was written";
        EXPECT_LT(left.size(), original.size() + index.size());
        EXPECT_TRUE(PlaysEveryFrame(path));
    }
    {
        SCOPED_TRACE("dead after the index, before its header");
        std::string path = folder.Path() + "/indexed.mp4";
        WriteAll(path, original + index);
        EXPECT_TRUE(PlaysEveryFrame(path));
    }
    {
        SCOPED_TRACE("finished");
        EXPECT_TRUE(PlaysEveryFrame(finished));
    }
}

// No room for the index: the disk full error, and the fragmented file as it
// was. The disk is a small tmpfs of a mount namespace of the finalisation's
// own, filled up before it starts.
TEST(Mp4Finalizer, AFullDiskLeavesTheFragmentedFileAsItWas) {
    TempFolder folder;
    std::string fragmented = MakeFragmented(folder.Path());
    std::string original = ReadAll(fragmented);
    std::string disk = folder.Path() + "/disk";
    std::string kept = folder.Path() + "/kept.mp4";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    std::string path = disk + "/Rec.mp4";
    std::string script = "mount -t tmpfs -o size=" + std::to_string(original.size() / 1024 + 64) + "k tmpfs " +
                         e2e::ShellQuote(disk) + " && cp " + e2e::ShellQuote(fragmented) + " " + e2e::ShellQuote(path) +
                         " && { dd if=/dev/zero of=" + e2e::ShellQuote(disk + "/filler") + " bs=4096 2>/dev/null; " +
                         FinalizeCommand(path) + "; cp " + e2e::ShellQuote(path) + " " + e2e::ShellQuote(kept) + "; }";
    std::string status = e2e::RunCommand("unshare --user --map-root-user --mount sh -c " + e2e::ShellQuote(script));
    EXPECT_EQ(status, "80070070\n") << "ERROR_DISK_FULL";
    EXPECT_TRUE(ReadAll(kept) == original) << "the file changed";
    EXPECT_TRUE(PlaysEveryFrame(kept));
}

}  // namespace

// The finalisation of one file, for the tests that end it from outside:
// prints its status in hex.
int FinalizeMain(const char* path) {
    int32_t status = Finalize(path);
    std::printf("%08X\n", unsigned(status));
    return status == 0 ? 0 : 1;
}
