// The fragmented recording made a standard MP4 in place, and the file that
// every way of ending the finalisation leaves: finished, killed while the
// index is written, dead after the index but before its header, a full disk.
// The layouts of other muxers and of the standard, read or left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <mferror.h>

#include "capture/mp4_finalizer.h"
#include "compat/faults.h"
#include "compat/text.h"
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

// On a thread with the stack that Windows gives a thread by default, 1 MB, as
// the capture worker's has.
HRESULT Finalize(const std::string& path) {
    struct Job {
        std::wstring path;
        HRESULT status;
    } job = {compat::FromFileSystemPath(path), E_FAIL};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            Job& job = *static_cast<Job*>(data);
            job.status = FinalizeFragmentedMp4File(job.path.c_str());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) return E_OUTOFMEMORY;
    pthread_join(thread, nullptr);
    return job.status;
}

// The finalisation in a process of its own, run by a shell command.
std::string FinalizeCommand(const std::string& path) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return e2e::ShellQuote(std::string(self, size_t(std::max<ssize_t>(length, 0)))) + " --finalize " +
           e2e::ShellQuote(path);
}

::testing::AssertionResult PlaysEveryFrame(const std::string& path, int frames = kFrames) {
    int ffmpeg = e2e::FramesDecodedByFfmpeg(path);
    int qtdemux = e2e::FramesDecodedByQtdemux(path);
    if (ffmpeg == frames && qtdemux == frames) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ffmpeg decodes " << ffmpeg << " frames, qtdemux " << qtdemux << ", of "
                                         << frames;
}

TEST(Mp4Finalizer, MakesAStandardFileWithoutMovingTheMediaData) {
    TempFolder folder;
    std::string path = MakeFragmented(folder.Path());
    std::string before = ReadAll(path);
    ASSERT_FALSE(before.empty()) << "ffmpeg made no file";
    EXPECT_NE(e2e::StandardMp4(path).substr(0, 1), "{") << "a fragmented file is not standard";

    ASSERT_EQ(Finalize(path), S_OK);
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

    ASSERT_EQ(Finalize(path), S_OK);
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
    ASSERT_EQ(Finalize(finished), S_OK);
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

struct TopBox {
    size_t at;
    size_t size;
    std::string type;
};

// The top-level boxes that lie whole in the bytes.
std::vector<TopBox> TopBoxes(const std::string& bytes) {
    std::vector<TopBox> boxes;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        size_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | uint8_t(bytes[at + i]);
        if (size < 8 || size > bytes.size() - at) break;
        boxes.push_back({at, size, bytes.substr(at + 4, 4)});
        at += size;
    }
    return boxes;
}

// Where each sample's data ends, as ffprobe finds the samples.
std::vector<size_t> SampleEnds(const std::string& path) {
    std::vector<size_t> ends;
    std::string lines = e2e::RunCommand(
        "ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " + e2e::ShellQuote(path));
    size_t pos = 0, size = 0;
    for (const char* at = lines.c_str(); std::sscanf(at, "%zu,%zu", &pos, &size) == 2;) {
        ends.push_back(pos + size);
        at = std::strchr(at, '\n');
        if (at == nullptr) break;
        ++at;
    }
    return ends;
}

// What ffmpeg says while it decodes the whole file: nothing for a file that
// plays whole.
std::string DecodeErrors(const std::string& path) {
    return e2e::RunCommand("ffmpeg -nostdin -v error -i " + e2e::ShellQuote(path) + " -f null - 2>&1");
}

// A write that failed part way through a fragment (a full disk, a size
// limit) leaves the recording cut at any byte. The finaliser makes the
// samples that lie whole a standard MP4 that ends with the last of them; where
// the index finds no room (the file may not grow past where it was cut), it
// leaves the fragments that are whole, and nothing of the torn one, as it
// does where the header's change fails after the index was written. Neither
// file gives ffmpeg one error, and a torn one without a whole sample is said
// to hold none.
TEST(Mp4Finalizer, AFileCutAnywhereEndsWithWhatIsWhole) {
    TempFolder folder;
    std::string fragmented = MakeFragmented(folder.Path());
    std::string original = ReadAll(fragmented);
    std::vector<size_t> sampleEnds = SampleEnds(fragmented);
    ASSERT_EQ(sampleEnds.size(), size_t(kFrames));
    std::vector<TopBox> boxes = TopBoxes(original);
    std::vector<size_t> moofs, cuts, fragmentEnds;
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat") {
            moofs.push_back(i);
            fragmentEnds.push_back(boxes[i + 1].at + boxes[i + 1].size);
        }
    }
    ASSERT_GE(moofs.size(), 3u);
    cuts.push_back(boxes[moofs[0]].at);  // the movie's header alone
    for (size_t i : {moofs[0], moofs[1], moofs.back()}) {
        const TopBox& moof = boxes[i];
        const TopBox& mdat = boxes[i + 1];
        for (size_t cut : {moof.at + 4, moof.at + moof.size / 2, mdat.at + 4, mdat.at + 8 + (mdat.size - 8) / 3,
                           mdat.at + mdat.size - 1, mdat.at + mdat.size})
            cuts.push_back(cut);
    }
    struct rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(original.size()));
        const std::string torn = original.substr(0, cut);
        int whole = int(std::count_if(sampleEnds.begin(), sampleEnds.end(), [&](size_t end) { return end <= cut; }));
        size_t fragmentsEnd = boxes[moofs[0]].at;
        for (size_t end : fragmentEnds)
            if (end <= cut) fragmentsEnd = end;
        int inFragments =
            int(std::count_if(sampleEnds.begin(), sampleEnds.end(), [&](size_t end) { return end <= fragmentsEnd; }));

        std::string path = folder.Path() + "/torn.mp4";
        WriteAll(path, torn);
        if (whole == 0) {
            // The header alone is no torn file, just one without fragments.
            EXPECT_EQ(Finalize(path), cut == boxes[moofs[0]].at ? S_FALSE : MF_E_SINK_NO_SAMPLES_PROCESSED);
            EXPECT_TRUE(ReadAll(path) == torn) << "the file changed";
            continue;
        }
        // Where the file cannot be cut (SetEndOfFile fails), the torn bytes
        // stay inside the new mdat, where nothing refers to them.
        for (bool cuts : {true, false}) {
            SCOPED_TRACE(cuts ? "cut back" : "SetEndOfFile failing");
            WriteAll(path, torn);
            compat::SetFaults(cuts ? "" : "SetEndOfFile:1+:0x8007001F");
            HRESULT finished = Finalize(path);
            compat::SetFaults("");
            ASSERT_EQ(finished, S_OK);
            std::string check = e2e::StandardMp4(path);
            ASSERT_EQ(check.substr(0, 1), "{") << check;
            EXPECT_EQ(e2e::JsonNumber(check, "samples"), whole);
            EXPECT_NEAR(e2e::JsonNumber(check, "duration"), whole / 30.0, 0.001);
            EXPECT_EQ(DecodeErrors(path), "");
            std::vector<TopBox> standard = TopBoxes(ReadAll(path));
            std::vector<size_t> ends = SampleEnds(path);
            ASSERT_EQ(ends.size(), size_t(whole));
            ASSERT_FALSE(standard.empty());
            EXPECT_EQ(standard.back().type, "moov");
            EXPECT_EQ(standard.back().at, cuts ? *std::max_element(ends.begin(), ends.end()) : torn.size())
                << "bytes after the last sample";
        }

        // No room for the index (the file may not grow past the torn tail),
        // or the index written and the change of the header failing.
        for (bool room : {false, true}) {
            SCOPED_TRACE(room ? "the header's change failed" : "no room for the index");
            WriteAll(path, torn);
            struct rlimit limit = unlimited;
            limit.rlim_cur = room ? unlimited.rlim_cur : sampleEnds[size_t(whole) - 1] + 64;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            compat::SetFaults(room ? "WriteFile:2:0x8007001D" : "");
            HRESULT failed = Finalize(path);
            compat::SetFaults("");
            setrlimit(RLIMIT_FSIZE, &unlimited);
            // ERROR_FILE_TOO_LARGE or ERROR_WRITE_FAULT, or nothing that plays
            // (which the caller removes, whichever step failed).
            EXPECT_EQ(failed, inFragments == 0 ? MF_E_SINK_NO_SAMPLES_PROCESSED
                                               : HRESULT(room ? 0x8007001D : 0x800700DF));
            std::string left = ReadAll(path);
            EXPECT_TRUE(left == original.substr(0, fragmentsEnd))
                << "left " << left.size() << " bytes, the whole fragments end at " << fragmentsEnd;
            EXPECT_EQ(e2e::FramesDecodedByFfmpeg(path), inFragments);
            if (inFragments > 0) {
                EXPECT_EQ(DecodeErrors(path), "");
            }
        }
    }
    signal(SIGXFSZ, previous);
}

std::string Fixture(const std::string& name) { return std::string(VELBROOK_FRAGMENTED_FIXTURES) + "/" + name + ".mp4"; }

// Files that other muxers made, and the layouts the standard allows that
// none of them gave (tests/fixtures/fragmented_mp4, with the commands that
// made them): each becomes a standard MP4 with every sample, as long as the
// samples last, which ffmpeg and qtdemux decode whole. A file cut short keeps
// the samples written whole.
TEST(Mp4Finalizer, MakesAStandardFileOfEveryLayoutItReads) {
    struct Case {
        const char* name;
        int samples;
        double seconds;    // as presented
        int decoded = -1;  // the pictures that readers decode, when not every sample
    };
    const Case cases[] = {
        {"lavf_empty_moov", 45, 1.5},  // explicit base data offsets, mfra at the end
        {"lavf_base_moof_bframes", 45, 1.5},
        {"lavf_negative_cts_bframes", 45, 1.5},      // version 1 runs
        {"lavf_cmaf_bframes", 45, 1.5},              // tfhd's sample description index
        {"lavf_dash_sidx", 45, 1.5},                 // a sidx before each moof
        {"lavf_omit_tfhd_offset_bframes", 45, 1.5},  // tfhd without a base
        {"lavf_frag_every_frame", 45, 1.5},
        {"lavf_frag_duration_bframes", 45, 1.5},  // fragments that begin between key frames
        {"lavf_moov_with_samples", 45, 1.5},      // the first key frame's samples in the moov
        {"lavf_ismv", 45, 1.5},                   // no tfdt, uuid boxes
        {"gst_fragmented", 45, 1.5},
        {"gst_fragmented_bframes", 45, 1.5},
        {"gst_first_moov_then_finalise", 78, 2.6003},  // samples in the moov and an mdat before it, an edit list
        {"js_mp4_muxer", 45, 1.5},
        {"js_mp4_muxer_bframes", 45, 1.5},  // the first fragment's decoding time after zero
        {"tfhd_explicit_base_runs", 45, 1.5},
        {"tfhd_base_moof_defaults_in_tfhd", 45, 1.5},  // runs without a data offset
        {"tfhd_no_base_two_trafs", 45, 1.5},
        {"top_level_styp_sidx_free_skip_mfra", 45, 1.5},
        {"large_box_sizes", 45, 1.5},
        {"trun_signed_offsets", 45, 1.5},
        {"edit_list_empty_then_media", 45, 1.6},  // 0.1 s of nothing first
        {"moov_with_samples_then_fragments", 45, 1.5},
        {"cut_in_last_mdat", 39, 1.3},
        {"cut_in_last_moof", 30, 1.0},
        {"zero_size_samples", 15, 0.5, 0},  // a table of sizes, all 0
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.Path() + "/" + c.name + ".mp4";
        WriteAll(path, ReadAll(Fixture(c.name)));
        ASSERT_EQ(Finalize(path), S_OK);
        std::string check = e2e::StandardMp4(path);
        ASSERT_EQ(check.substr(0, 1), "{") << check;
        EXPECT_EQ(e2e::JsonNumber(check, "samples"), c.samples);
        EXPECT_NEAR(e2e::JsonNumber(check, "duration"), c.seconds, 0.001);
        EXPECT_TRUE(PlaysEveryFrame(path, c.decoded < 0 ? c.samples : c.decoded));
    }
}

// What it does not read stays as it was, byte for byte, and plays as well as
// it did: a finished file among them.
TEST(Mp4Finalizer, LeavesWhatItDoesNotReadAsItWas) {
    TempFolder folder;
    std::string finished = folder.Path() + "/finished.mp4";
    WriteAll(finished, ReadAll(Fixture("lavf_empty_moov")));
    ASSERT_EQ(Finalize(finished), S_OK);
    const std::string cases[] = {
        Fixture("unreadable_two_tracks"), Fixture("unreadable_no_mvex"),
        Fixture("unreadable_sample_outside_mdat"),  // in a fragment that is not the last
        Fixture("unreadable_fragment_before_movie"), Fixture("unreadable_edit_list_dwell"),
        Fixture("unreadable_lavf_global_sidx"),  // base data offsets that miss the sidx put before them
        // Hostile tables: kept as they are, with no more memory or disk than
        // the file's size, and no deeper walk than a thread's stack takes.
        Fixture("unreadable_stsd_size_zero"),               // "to the end", which would swallow the tables after it
        Fixture("unreadable_stsd_count_not_its_entries"),   // two, and one entry
        Fixture("unreadable_two_mdhd"),                     // the index from one, the copy of both
        Fixture("unreadable_description_index_past_stsd"),  // from trex
        Fixture("unreadable_trun_claims_2_24_samples"),     // of size 0, in a file of 794 bytes
        Fixture("unreadable_tfdt_gap_past_32_bits"),        // after a sample of 0xffffff00
        Fixture("unreadable_8000_nested_dinf"),             // 64 KB of them
        Fixture("unreadable_movie_duration_past_64_bits"),  // in a movie timescale of 2^32 - 1
        finished,
        std::string(VELBROOK_STANDARD_MP4),  // not an MP4 at all
    };
    for (const std::string& source : cases) {
        SCOPED_TRACE(source);
        std::string original = ReadAll(source);
        ASSERT_FALSE(original.empty());
        std::string path = folder.Path() + "/copy.mp4";
        WriteAll(path, original);
        EXPECT_EQ(Finalize(path), S_FALSE);
        EXPECT_TRUE(ReadAll(path) == original) << "the file changed";
    }
    // A file that cannot be opened is no layout left alone: the open's code.
    EXPECT_EQ(Finalize(folder.Path() + "/missing.mp4"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Another program that holds the file without write sharing (a thumbnailer,
// an indexer) for a moment: the finaliser tries again and makes the file
// standard. Held for longer than it tries: the file stays as it was, plays,
// and the code says why. The holder is a process of its own.
TEST(Mp4Finalizer, AFileHeldWithoutWriteSharingIsFinishedOnceLetGo) {
    struct Case {
        const char* name;
        int holdSeconds;  // then the holder lets go
        HRESULT result;
    };
    const Case cases[] = {
        {"let go after a second", 1, S_OK},
        {"held past the retries", 30, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::string path = MakeFragmented(folder.Path());
        std::string original = ReadAll(path);
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        pid_t holder = fork();
        if (holder == 0) {
            HANDLE file = CreateFileW(compat::FromFileSystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            char opened = file != INVALID_HANDLE_VALUE ? 1 : 0;
            (void)!write(held[1], &opened, 1);
            sleep(static_cast<unsigned>(c.holdSeconds));
            _exit(0);
        }
        char opened = 0;
        ASSERT_EQ(read(held[0], &opened, 1), 1);
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(Finalize(path), c.result);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        close(held[0]);
        close(held[1]);
        if (c.result == S_OK) {
            EXPECT_EQ(e2e::StandardMp4(path).substr(0, 1), "{");
        } else {
            EXPECT_TRUE(ReadAll(path) == original) << "the file changed";
        }
        EXPECT_TRUE(PlaysEveryFrame(path));
    }
}

// The file a writer wrote, finished through a handle of it after another
// program renamed it: the file under its new name becomes standard.
TEST(Mp4Finalizer, TheWrittenFileIsFinishedUnderItsNewName) {
    TempFolder folder;
    std::string path = MakeFragmented(folder.Path());
    HANDLE written =
        CreateFileW(compat::FromFileSystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(written, INVALID_HANDLE_VALUE);
    std::string renamed = folder.Path() + "/renamed.mp4";
    ASSERT_EQ(rename(path.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(FinalizeWrittenMp4(written, compat::FromFileSystemPath(path).c_str()), S_OK);
    CloseHandle(written);
    EXPECT_EQ(e2e::StandardMp4(renamed).substr(0, 1), "{");
    EXPECT_TRUE(PlaysEveryFrame(renamed));
}

}  // namespace

// The finalisation of one file, for the tests that end it from outside:
// prints its status in hex.
int FinalizeMain(const char* path) {
    HRESULT status = Finalize(path);
    std::printf("%08X\n", unsigned(status));
    return status == S_OK ? 0 : 1;
}
