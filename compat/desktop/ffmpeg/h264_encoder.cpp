#include "h264_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <x264.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "h264_own_picture.h"
#include "video_file_writer.h"

namespace compat {
namespace ffmpeg {

int H264Encoder::Width() const { return picture_->width; }
int H264Encoder::Height() const { return picture_->height; }

namespace {

// x264's speed for a frame size, so that two cores encode 30 pictures a
// second beside the capture: veryfast up to 1920 x 1080, faster presets for
// larger pictures, whose cost grows with their pixel count. ultrafast turns
// adaptive quantisation off; it stays on, as at the other presets. Up to
// 1920 x 1080 one thread keeps up with a moving screen (ffmpeg with libx264
// on one thread turned 90 such pictures, conversion included, in 2.2 s on
// the 2-CPU machine the benchmarks ran on) and spends less than the slices
// that zero latency otherwise splits each picture into, one per thread
// (about 4 % of the whole program's CPU while recording a moving screen);
// larger pictures keep x264's threads.
struct SoftwarePreset {
    int64_t maxPixels;
    const char* preset;
    bool adaptiveQuantisation;
    int threads;  // 0: as many as x264 chooses
};
constexpr SoftwarePreset kSoftwarePresets[] = {
    {1920 * 1080, "veryfast", false, 1},
    {2 * 1920 * 1080, "superfast", false, 0},
    {INT64_MAX, "ultrafast", true, 0},
};

const SoftwarePreset& PresetFor(int width, int height) {
    int64_t pixels = int64_t(width) * height;
    for (const SoftwarePreset& p : kSoftwarePresets)
        if (pixels <= p.maxPixels) return p;
    return kSoftwarePresets[std::size(kSoftwarePresets) - 1];
}

// Without a GOP size the spacing is the encoder's own choice, which for some
// of Windows' encoders is one key frame at the start: so it is here, as the
// strictest of them (for VAAPI the longest GOP it is given here, 32 767
// pictures, some 18 minutes at 30 a second).
constexpr int kVaapiLongestGop = 32767;

AVFrame* AllocatePicture(const VideoSettings& s, AVPixelFormat format) {
    AVFrame* picture = av_frame_alloc();
    if (!picture) return nullptr;
    picture->format = format;
    picture->width = s.width;
    picture->height = s.height;
    picture->color_primaries = AVCOL_PRI_BT709;
    picture->color_trc = AVCOL_TRC_BT709;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(picture, 0) < 0) av_frame_free(&picture);
    return picture;
}

// The stream's colours, as the conversion makes them: BT.709, limited range.
void FillColours(AVCodecParameters* p) {
    p->color_primaries = AVCOL_PRI_BT709;
    p->color_trc = AVCOL_TRC_BT709;
    p->color_space = AVCOL_SPC_BT709;
    p->color_range = AVCOL_RANGE_MPEG;
    p->sample_aspect_ratio = AVRational{1, 1};
    p->field_order = AV_FIELD_PROGRESSIVE;
}

// x264's pictures in a row that did not make the picture better, at its
// finest quantiser, before the writer codes further repeats itself; at a
// coarser one, where the rate may still refine it later, three seconds of
// them.
constexpr int kSettleRun = 3;
constexpr int kLongSettleRun = 90;
// What counts as better: a luma PSNR higher by more than this (dB) than the
// best of the picture so far.
constexpr double kRefinement = 0.01;
// While the writer holds a picture that x264 has whole, x264 sees it again
// after this many of the writer's pictures (half a second), to tell whether
// its rate, which has saved bits meanwhile, would now make it better.
constexpr int kProbeSpacing = 15;

// x264's messages: its errors only. Its log level stays at INFO, below
// which x264 measures no PSNR.
void X264Log(void*, int level, const char* format, va_list args) {
    if (level > X264_LOG_ERROR) return;
    std::fputs("x264: ", stderr);
    std::vfprintf(stderr, format, args);
}

// The length of a unit's start code in x264's Annex B output.
size_t StartCodeLength(const x264_nal_t& nal) { return nal.p_payload[2] == 1 ? 3 : 4; }

// libx264 itself. Of a macroblock that the map marks unchanged x264 does no
// analysis and codes a skip, unless the reference was coded coarser than the
// picture now is. A picture that barely changed still costs x264's fixed work
// per frame (copy, rate control, filtering), 30 times a second: once x264 has
// refined the picture until its reconstruction stops coming closer (its own
// PSNR of each picture), the writer codes the pictures that follow without a
// change itself, every block skipped, and x264 codes each picture with a
// change, so that its reference is always the decoder's picture. Key frames
// come at least as often as before, forced where x264 saw fewer pictures. On
// a still picture that x264 brought down to its finest quantiser, x264 then
// sees only the changes and the key frames.
class X264Encoder final : public H264Encoder {
public:
    ~X264Encoder() override {
        if (x264_) x264_encoder_close(x264_);
        for (AVPacket*& p : pending_) av_packet_free(&p);
        av_frame_free(&picture_);
    }

    static std::unique_ptr<H264Encoder> Open(const VideoSettings& s, bool globalHeader) {
        std::unique_ptr<X264Encoder> e(new X264Encoder);
        const SoftwarePreset& preset = PresetFor(s.width, s.height);
        x264_param_t& p = e->param_;
        if (x264_param_default_preset(&p, preset.preset, s.lowLatency ? "zerolatency" : nullptr) < 0) return nullptr;
        if (preset.adaptiveQuantisation) p.rc.i_aq_mode = X264_AQ_VARIANCE;
        if (preset.threads > 0) p.i_threads = preset.threads;
        // CABAC at every preset: ultrafast turns it off, which makes the
        // stream Constrained Baseline; the file is Main at every size.
        p.b_cabac = 1;
        p.i_log_level = X264_LOG_INFO;
        p.pf_log = X264Log;
        p.i_csp = X264_CSP_I420;
        p.i_width = s.width;
        p.i_height = s.height;
        p.i_fps_num = static_cast<uint32_t>(s.frameRateNum);
        p.i_fps_den = static_cast<uint32_t>(s.frameRateDen);
        p.i_timebase_num = static_cast<uint32_t>(kTimeBase.num);
        p.i_timebase_den = static_cast<uint32_t>(kTimeBase.den);
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = static_cast<int>(std::min<int64_t>(s.bitRate / 1000, INT32_MAX));
        if (s.gopSize > 0) {
            p.i_keyint_max = s.gopSize;
        } else {
            p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
            p.i_scenecut_threshold = 0;  // no key frame at a change of scene either
        }
        if (s.lowLatency) p.i_bframe = 0;
        p.vui.i_sar_width = 1;
        p.vui.i_sar_height = 1;
        p.vui.i_colorprim = 1;  // BT.709
        p.vui.i_transfer = 1;
        p.vui.i_colmatrix = 1;
        p.vui.b_fullrange = 0;
        p.b_repeat_headers = globalHeader ? 0 : 1;
        p.analyse.b_mb_info = 1;
        // The error of each reconstruction against its picture: how the
        // writer tells whether x264 still makes a still picture better.
        p.analyse.b_psnr = 1;
        if (x264_param_apply_profile(&p, "main") < 0) return nullptr;
        e->picture_ = AllocatePicture(s, AV_PIX_FMT_YUV420P);
        if (!e->picture_) return nullptr;
        e->x264_ = x264_encoder_open(&p);
        if (!e->x264_) return nullptr;
        x264_encoder_parameters(e->x264_, &p);  // the level x264 chose
        if (globalHeader) {
            x264_nal_t* nals = nullptr;
            int count = 0;
            if (x264_encoder_headers(e->x264_, &nals, &count) < 0) return nullptr;
            // The parameter sets go to the container; x264's own message goes
            // before the first picture, as in a stream with headers inline.
            int ppsId = -1;
            bool spsRead = false;
            for (int i = 0; i < count; ++i) {
                std::vector<uint8_t>& to = nals[i].i_type == NAL_SEI ? e->firstPrefix_ : e->parameterSets_;
                to.insert(to.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
                const uint8_t* unit = nals[i].p_payload + StartCodeLength(nals[i]);
                const size_t size = size_t(nals[i].i_payload) - StartCodeLength(nals[i]);
                if (nals[i].i_type == NAL_SPS) spsRead = ReadSequenceFacts(unit, size, &e->sps_);
                if (nals[i].i_type == NAL_PPS) ppsId = ReadFirstNumber(unit, size);
            }
            // The writer's pictures are references between x264's: they need x264 to
            // look back one picture only, with the picture order following
            // the frame numbers, and a parameter set of their own beside
            // x264's in the container.
            if (spsRead && ppsId >= 0 && ppsId < 255 && p.i_bframe == 0 && p.i_frame_reference == 1 &&
                e->sps_.picOrderCntType == 2 && e->sps_.frameMbsOnly && e->sps_.widthInMbs == e->BlocksWide() &&
                e->sps_.heightInMbs == e->BlocksHigh()) {
                e->ownPps_ = ppsId + 1;
                std::vector<uint8_t> pps = CavlcPictureParameterSet(e->ownPps_, e->sps_.spsId);
                e->parameterSets_.insert(e->parameterSets_.end(), pps.begin(), pps.end());
                // A picture changed in few blocks: at most as many as the
                // bit rate gives a picture at some 400 bytes a block, and a
                // quarter of the blocks.
                const int64_t perPicture = s.bitRate * s.frameRateDen / (8 * int64_t(s.frameRateNum));
                e->fewBlocks_ =
                    size_t(std::min<int64_t>(perPicture / 400, int64_t(e->BlocksWide()) * e->BlocksHigh() / 4));
            }
        }
        e->bitRate_ = s.bitRate;
        return e;
    }

    bool TakesUnchangedBlocks() const override { return true; }

    bool CodesRepeats() const override { return ownPps_ >= 0; }

    // A repeat is the writer's skipped picture; where a key frame is due, or
    // the writer no longer codes pictures of its own, x264's picture of the
    // same pixels, every block marked unchanged, so that repeats never
    // stretch the key frames apart nor fail the recording.
    int Repeat(int64_t time) override {
        if (ownPps_ >= 0 && sinceKey_ + 1 < param_.i_keyint_max) return WriteSkippedPicture(time);
        const std::vector<uint8_t> same(size_t(BlocksWide()) * BlocksHigh(), 1);
        return Send(time, same.data());
    }

    int Send(int64_t time, const uint8_t* unchanged) override {
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        for (int i = 0; i < 3; ++i) {
            in.img.plane[i] = picture_->data[i];
            in.img.i_stride[i] = picture_->linesize[i];
        }
        in.i_pts = time;
        const size_t blocks = size_t(BlocksWide()) * BlocksHigh();
        const size_t changed = unchanged ? size_t(std::count(unchanged, unchanged + blocks, 0)) : blocks;
        bool atFloor = false, keyAtFloor = false;
        if (ownPps_ >= 0) {
            const bool keyDue = sinceKey_ + 1 >= param_.i_keyint_max;
            const bool settled = settledRun_ >= (atFinestQp_ ? kSettleRun : kLongSettleRun);
            // Where x264's rate came down to its finest quantiser on a picture
            // that stood still (the writer coded at least half the pictures
            // since the last key frame), x264 codes it once more at that
            // quantiser, so that every block is where x264's rate would
            // leave it at its finest (a block skipped on a coarser picture
            // counts as coarser to x264, which would code it again and
            // again); then it has nothing left to refine, and the writer
            // holds the picture. A key frame at that quantiser does the same.
            // Not where x264 coded most pictures, as on a screen typed into,
            // whose changes x264's rate codes as it sees fit.
            const bool floorReached =
                2 * ownPictures_ >= sinceKey_ && finestQp_ <= param_.rc.i_qp_min && param_.rc.i_aq_mode != X264_AQ_NONE;
            const bool floorDue = settled && floorReached && !allAtFloor_;
            // With every block at x264's finest quantiser there is nothing
            // its rate could make better.
            const bool probe = ownSinceX264_ >= kProbeSpacing && !allAtFloor_;
            // Only a picture without changes is the writer's: x264 codes
            // every change, so that its reference stays the picture the
            // decoder holds and a later change needs no key frame.
            if (!keyDue && settled && !probe && !floorDue && changed == 0) return WriteSkippedPicture(time);
            if (keyDue) {
                in.i_type = X264_TYPE_IDR;
                // The writer's key frame of a picture that x264 had refined
                // comes at the finest quantiser x264 reached on it, so that
                // the key frame does not make it worse: x264, which saw none
                // of the writer's repeats, would count fewer bits saved than
                // the time that passed gave.
                if (changed <= fewBlocks_ && finestQp_ < INT32_MAX) {
                    in.i_qpplus1 = finestQp_ + 1;
                    keyAtFloor = floorReached;
                }
            } else if (settled && (allAtFloor_ || floorDue) && changed <= fewBlocks_) {
                // That picture, or a few blocks changed on such a picture (a
                // clock ticking on it), at the finest quantiser, so that the
                // rest stays as good and the writer goes on at once.
                in.i_qpplus1 = param_.rc.i_qp_min + 1;
                atFloor = true;
            }
        }
        lastFewChanges_ = changed <= fewBlocks_;
        lastAtFloor_ = atFloor;
        lastKeyAtFloor_ = keyAtFloor;
        lastChanged_ = changed > 0;
        // The map where most of the picture stayed: on a moving screen x264
        // finds the unchanged blocks as cheaply itself, and the map made its
        // pictures larger there (3.9 % on a scrolling screen) for no time saved.
        if (unchanged && 2 * changed <= blocks) {
            // x264 keeps the map with the frame and frees it when done.
            auto* info = static_cast<uint8_t*>(std::malloc(blocks));
            if (!info) return AVERROR(ENOMEM);
            for (size_t i = 0; i < blocks; ++i) info[i] = unchanged[i] ? X264_MBINFO_CONSTANT : 0;
            in.prop.mb_info = info;
            in.prop.mb_info_free = std::free;
        }
        return Encode(&in);
    }

    int Flush() override {
        flushed_ = true;
        while (x264_encoder_delayed_frames(x264_) > 0) {
            int ret = Encode(nullptr);
            if (ret < 0) return ret;
        }
        return 0;
    }

    int Receive(AVPacket* packet) override {
        if (pending_.empty()) return flushed_ ? AVERROR_EOF : AVERROR(EAGAIN);
        av_packet_move_ref(packet, pending_.front());
        av_packet_free(&pending_.front());
        pending_.pop_front();
        return 0;
    }

    int FillParameters(AVCodecParameters* p) const override {
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = AV_CODEC_ID_H264;
        p->format = AV_PIX_FMT_YUV420P;
        p->width = Width();
        p->height = Height();
        p->profile = FF_PROFILE_H264_MAIN;
        p->level = param_.i_level_idc;
        p->bit_rate = bitRate_;
        p->video_delay = 0;
        FillColours(p);
        av_freep(&p->extradata);
        p->extradata_size = 0;
        if (!parameterSets_.empty()) {
            p->extradata = static_cast<uint8_t*>(av_mallocz(parameterSets_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!p->extradata) return AVERROR(ENOMEM);
            std::memcpy(p->extradata, parameterSets_.data(), parameterSets_.size());
            p->extradata_size = static_cast<int>(parameterSets_.size());
        }
        return 0;
    }

private:
    X264Encoder() = default;

    // The picture before again, every macroblock skipped.
    int WriteSkippedPicture(int64_t time) {
        // Every picture is a reference: the frame number counts the pictures
        // since the key frame.
        const int frameNum = (sinceKey_ + 1) & ((1 << sps_.log2MaxFrameNum) - 1);
        std::vector<uint8_t> unit = OwnPicture(sps_, ownPps_, frameNum, nullptr, nullptr);
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, static_cast<int>(unit.size())) < 0) {
            av_packet_free(&packet);
            return AVERROR(ENOMEM);
        }
        std::memcpy(packet->data, unit.data(), unit.size());
        packet->pts = time;
        packet->dts = time;
        pending_.push_back(packet);
        ++ownPictures_;
        ++ownSinceX264_;
        ++sinceKey_;
        return 0;
    }

    // Keeps count of where x264's picture stands among the writer's own,
    // and moves its frame number on past those since the last key frame: the
    // picture is then `moved`, else as x264 coded it.
    int FollowOwnPictures(const x264_nal_t* nals, int count, int size, std::vector<uint8_t>& moved) {
        bool key = false, reference = false;
        for (int i = 0; i < count; ++i) {
            if (nals[i].i_type == NAL_SLICE_IDR) key = true;
            if (nals[i].i_type == NAL_SLICE || nals[i].i_type == NAL_SLICE_IDR)
                reference = nals[i].i_ref_idc != NAL_PRIORITY_DISPOSABLE;
        }
        if (!reference) {
            // Not seen at these settings; without a reference picture the
            // numbering below would not hold, so the writer codes none.
            if (ownPictures_ > 0 && !key) return AVERROR_BUG;
            ownPps_ = -1;
            return 0;
        }
        if (key) {
            ownPictures_ = 0;
            sinceKey_ = 0;
            return 0;
        }
        ++sinceKey_;
        if (ownPictures_ % (1 << sps_.log2MaxFrameNum) != 0) {
            moved.assign(nals[0].p_payload, nals[0].p_payload + size);
            if (!AdvanceFrameNumbers(moved, sps_, ownPictures_)) return AVERROR_BUG;
        }
        return 0;
    }

    int Encode(x264_picture_t* in) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        x264_picture_init(&out);
        int size = x264_encoder_encode(x264_, &nals, &count, in, &out);
        if (size < 0) return AVERROR_EXTERNAL;
        if (size == 0) return 0;
        // x264 lays a frame's units one after the other.
        const uint8_t* coded = nals[0].p_payload;
        std::vector<uint8_t> moved;
        if (ownPps_ >= 0) {
            int ret = FollowOwnPictures(nals, count, size, moved);
            if (ret < 0) return ret;
            if (!moved.empty()) {
                coded = moved.data();
                size = static_cast<int>(moved.size());
            }
            // x264 refines a still picture in bursts, lowering its
            // quantiser while the rate leaves bits unspent: its
            // reconstruction comes closer to the picture. A key frame or a
            // picture with many changes starts the count anew; once a few
            // pictures in a row with few changes came no closer, the rest of
            // the picture is as good as x264 makes it for now.
            const double psnr = out.prop.f_psnr[0];
            const int qp = out.i_qpplus1 - 1;
            ownSinceX264_ = 0;
            atFinestQp_ = qp <= param_.rc.i_qp_min;
            finestQp_ = lastFewChanges_ ? std::min(finestQp_, qp) : qp;
            if (lastAtFloor_ || lastKeyAtFloor_) {
                // Every block where x264's rate leaves it at its finest
                // quantiser: nothing to refine.
                bestPsnr_ = psnr;
                settledRun_ = kSettleRun;
                atFinestQp_ = true;
            } else if (out.b_keyframe || !lastFewChanges_) {
                bestPsnr_ = psnr;
                settledRun_ = 0;
            } else {
                settledRun_ = psnr > bestPsnr_ + kRefinement ? 0 : settledRun_ + 1;
                bestPsnr_ = std::max(bestPsnr_, psnr);
            }
            // Whether every block of x264's reference is at the finest
            // quantiser: a picture at the floor makes it so; a change that
            // x264's rate coded, or a picture it coded coarser, may not.
            allAtFloor_ = lastAtFloor_ || lastKeyAtFloor_ || (allAtFloor_ && !lastChanged_ && qp <= param_.rc.i_qp_min);
        }
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, static_cast<int>(firstPrefix_.size()) + size) < 0) {
            av_packet_free(&packet);
            return AVERROR(ENOMEM);
        }
        std::memcpy(packet->data, firstPrefix_.data(), firstPrefix_.size());
        std::memcpy(packet->data + firstPrefix_.size(), coded, size_t(size));
        firstPrefix_.clear();
        packet->pts = out.i_pts;
        packet->dts = out.i_dts;
        if (out.b_keyframe) packet->flags |= AV_PKT_FLAG_KEY;
        pending_.push_back(packet);
        return 0;
    }

    x264_param_t param_{};
    x264_t* x264_ = nullptr;
    int64_t bitRate_ = 0;
    std::vector<uint8_t> parameterSets_;
    std::vector<uint8_t> firstPrefix_;
    std::deque<AVPacket*> pending_;
    bool flushed_ = false;
    // The writer's own pictures: x264's sequence, their parameter set (-1:
    // none are written), where the stream stands since the last key frame.
    SequenceFacts sps_;
    int ownPps_ = -1;
    int sinceKey_ = 0;             // pictures since the last key frame
    int ownPictures_ = 0;          // the writer's own among them
    size_t fewBlocks_ = 0;         // changed blocks in a picture with few changes at most
    int ownSinceX264_ = 0;         // the writer's own pictures since x264's last
    double bestPsnr_ = 0;          // x264's closest reconstruction of the picture (luma PSNR, dB)
    bool atFinestQp_ = false;      // x264's last picture came at its finest quantiser
    int finestQp_ = INT32_MAX;     // x264's finest quantiser on the picture since it changed in many blocks
    bool lastFewChanges_ = false;  // x264's last picture changed in few blocks
    bool lastChanged_ = false;     // x264's last picture changed in any block
    bool lastAtFloor_ = false;     // x264's last picture came at its finest quantiser on a still picture
    bool lastKeyAtFloor_ = false;  // x264's last picture was a key frame at its finest quantiser on a still picture
    bool allAtFloor_ = false;      // every block of x264's reference is as x264 codes it at its finest quantiser
    int settledRun_ = 0;           // x264's last pictures with few changes that it refined no further
};

// VAAPI through libavcodec: pictures uploaded to the device's frame pool.
// It takes no map: each picture is encoded whole.
class VaapiEncoder final : public H264Encoder {
public:
    ~VaapiEncoder() override {
        av_frame_free(&picture_);
        av_frame_free(&upload_);
        avcodec_free_context(&codec_);
        av_buffer_unref(&frames_);
        av_buffer_unref(&device_);
    }

    static std::unique_ptr<H264Encoder> Open(const VideoSettings& s, bool globalHeader) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("h264_vaapi");
        if (!encoder) return nullptr;
        for (int node = 128; node < 136; ++node) {
            std::string path = "/dev/dri/renderD" + std::to_string(node);
            if (access(path.c_str(), R_OK | W_OK) != 0) continue;
            std::unique_ptr<VaapiEncoder> e(new VaapiEncoder);
            if (av_hwdevice_ctx_create(&e->device_, AV_HWDEVICE_TYPE_VAAPI, path.c_str(), nullptr, 0) < 0) continue;
            e->frames_ = av_hwframe_ctx_alloc(e->device_);
            e->codec_ = avcodec_alloc_context3(encoder);
            e->upload_ = av_frame_alloc();
            e->picture_ = AllocatePicture(s, AV_PIX_FMT_NV12);
            if (!e->frames_ || !e->codec_ || !e->upload_ || !e->picture_) continue;
            auto* fc = reinterpret_cast<AVHWFramesContext*>(e->frames_->data);
            fc->format = AV_PIX_FMT_VAAPI;
            fc->sw_format = AV_PIX_FMT_NV12;
            fc->width = s.width;
            fc->height = s.height;
            fc->initial_pool_size = 8;
            if (av_hwframe_ctx_init(e->frames_) < 0) continue;
            AVCodecContext* c = e->codec_;
            c->width = s.width;
            c->height = s.height;
            c->time_base = kTimeBase;
            c->framerate = AVRational{s.frameRateNum, s.frameRateDen};
            c->bit_rate = s.bitRate;
            c->profile = FF_PROFILE_H264_MAIN;
            c->gop_size = s.gopSize > 0 ? std::min(s.gopSize, kVaapiLongestGop) : kVaapiLongestGop;
            if (s.lowLatency) c->max_b_frames = 0;
            c->sample_aspect_ratio = AVRational{1, 1};
            c->field_order = AV_FIELD_PROGRESSIVE;
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_BT709;
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
            if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            c->pix_fmt = AV_PIX_FMT_VAAPI;
            c->hw_frames_ctx = av_buffer_ref(e->frames_);
            if (avcodec_open2(c, encoder, nullptr) >= 0) return e;
        }
        return nullptr;
    }

    bool TakesUnchangedBlocks() const override { return false; }

    int Send(int64_t time, const uint8_t* /*unchanged*/) override {
        av_frame_unref(upload_);
        int ret = av_hwframe_get_buffer(frames_, upload_, 0);
        if (ret >= 0) ret = av_hwframe_transfer_data(upload_, picture_, 0);
        if (ret < 0) return ret;
        upload_->pts = time;
        return avcodec_send_frame(codec_, upload_);
    }

    int Flush() override { return avcodec_send_frame(codec_, nullptr); }

    int Receive(AVPacket* packet) override { return avcodec_receive_packet(codec_, packet); }

    int FillParameters(AVCodecParameters* p) const override { return avcodec_parameters_from_context(p, codec_); }

private:
    VaapiEncoder() = default;

    AVBufferRef* device_ = nullptr;
    AVBufferRef* frames_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* upload_ = nullptr;
};

}  // namespace

std::unique_ptr<H264Encoder> OpenH264Encoder(const VideoSettings& settings, bool globalHeader) {
    std::unique_ptr<H264Encoder> encoder;
    if (settings.hardware) encoder = VaapiEncoder::Open(settings, globalHeader);
    if (!encoder) encoder = X264Encoder::Open(settings, globalHeader);
    return encoder;
}

}  // namespace ffmpeg
}  // namespace compat
