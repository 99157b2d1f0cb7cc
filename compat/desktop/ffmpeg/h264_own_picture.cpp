/*
 * Writes H.264 P pictures without an encoder, each macroblock either skipped or stored as raw
 * samples, and renumbers the frames of an already coded stream. Both need the facts read from the
 * SPS first: the width of frame_num in bits, and for a new picture its size in macroblocks.
 * Reading goes through Unescape and then BitReader; writing goes through BitWriter and then Unit,
 * which adds start code, header byte and escapes. A slice from OwnPicture parses only against a
 * PPS with the flags that CavlcPictureParameterSet writes. Nothing is kept between calls, so the
 * caller carries the ids and frame numbers.
 */
#include "h264_own_picture.h"

#include <algorithm>
#include <iterator>

namespace compat {
namespace ffmpeg {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr int kNalSliceNonIdr = 1;
constexpr int kNalPps = 8;

// The payload with its emulation prevention bytes taken out (7.4.1).
std::vector<uint8_t> Unescape(const uint8_t* data, size_t size) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // 00 00 03 01 becomes 00 00 01. The count restarts after the dropped byte, as the zeros
        // before it no longer count towards the next escape.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
    }
    return rbsp;
}

// Appends the payload with an emulation prevention byte wherever two zeros
// come before a byte of 3 or less.
void AppendEscaped(std::vector<uint8_t>& out, const uint8_t* rbsp, size_t size) {
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // Zeros are counted in the output, so an inserted 3 breaks the run: 00 00 00 01 becomes 00
        // 00 03 00 01.
        if (zeros >= 2 && rbsp[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = rbsp[i] == 0 ? zeros + 1 : 0;
        out.push_back(rbsp[i]);
    }
}

// Reads bits from the top of each byte down. Past the end it returns zeros and sets a failure that
// never clears, so a caller can read a whole header and check Failed once.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Failed() const { return failed_; }
    size_t Position() const { return pos_; }
    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }
    // Exp-Golomb: n zeros, a one, then n bits, giving 2^n - 1 plus those bits. 00101 has n = 2 and
    // the bits 01, so 3 + 1 = 4.
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0) {
            // Without the failure check the zeros returned past the end would keep the loop going;
            // the limit of 31 keeps the shift below within 32 bits.
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    int32_t Se() {
        uint32_t k = Ue();
        // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 give 1, -1, 2, -2.
        return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    uint32_t Bit() {
        if (pos_ >= size_ * 8) {
            failed_ = true;
            return 0;
        }
        uint32_t b = data_[pos_ / 8] >> (7 - pos_ % 8) & 1;
        ++pos_;
        return b;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The counterpart of BitReader. bits_ counts the bits written, and a new zero byte is added
// whenever it reaches a multiple of 8, so Bit only has to set the ones.
class BitWriter {
public:
    void Bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) Bit(v >> i & 1);
    }
    void Ue(uint32_t v) {
        // 64 bits, so that adding one to the largest v cannot wrap to 0. For v = 4, x is 5 (101)
        // and length 2, which writes 00101.
        uint64_t x = uint64_t(v) + 1;
        int length = 0;
        while (x >> length > 1) ++length;
        Bits(0, length);
        for (int i = length; i >= 0; --i) Bit(uint32_t(x >> i & 1));
    }
    void Se(int32_t v) { Ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    void AlignWithZeros() {
        while (bits_ % 8) Bit(0);
    }
    // Whole bytes, once aligned.
    void Bytes(const uint8_t* data, size_t n) {
        bytes_.insert(bytes_.end(), data, data + n);
        bits_ += 8 * n;
    }
    // rbsp_trailing_bits: a one, then zeros to the byte's end.
    std::vector<uint8_t> Finish() {
        // The one is written even when the data ends on a byte boundary, which then adds a whole
        // byte 0x80. Call this once, as the last step.
        Bit(1);
        while (bits_ % 8) Bit(0);
        return bytes_;
    }

private:
    void Bit(uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// The header goes in ahead of the escaping; the headers passed here are nonzero, so no run of
// zeros can reach from the start code into the payload.
std::vector<uint8_t> Unit(uint8_t header, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out(std::begin(kStartCode), std::end(kStartCode));
    out.push_back(header);
    AppendEscaped(out, rbsp.data(), rbsp.size());
    return out;
}

// The profiles whose SPS carries chroma format and bit depths.
bool HighProfile(uint32_t profile) {
    constexpr uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh);
}

}  // namespace

// Expects the unit from its header byte on, without a start code. Fields are read in order because
// each one's position depends on the lengths before it, even where the value is dropped. *facts is
// written only on success.
bool ReadSequenceFacts(const uint8_t* nal, size_t size, SequenceFacts* facts) {
    if (size < 2) return false;
    std::vector<uint8_t> rbsp = Unescape(nal + 1, size - 1);
    BitReader r(rbsp.data(), rbsp.size());
    uint32_t profile = r.Bits(8);
    r.Bits(16);  // constraint flags, level
    SequenceFacts f;
    f.spsId = int(r.Ue());
    if (HighProfile(profile)) {
        uint32_t chroma = r.Ue();
        if (chroma == 3) r.Bits(1);
        r.Ue();
        r.Ue();
        r.Bits(1);
        if (r.Bits(1)) return false;  // scaling matrices
    }
    f.log2MaxFrameNum = int(r.Ue()) + 4;
    f.picOrderCntType = int(r.Ue());
    if (f.picOrderCntType == 0)
        r.Ue();
    else if (f.picOrderCntType != 2)
        return false;
    r.Ue();     // max_num_ref_frames
    r.Bits(1);  // gaps_in_frame_num_value_allowed_flag
    f.widthInMbs = int(r.Ue()) + 1;
    // Counted in frame macroblocks only when frameMbsOnly is set; otherwise these are units of two
    // macroblock rows. A coded 67 gives 68 rows, or 1088 lines.
    f.heightInMbs = int(r.Ue()) + 1;
    f.frameMbsOnly = r.Bits(1) != 0;
    // 16 is the format's limit for frame_num, and it keeps the shifts that build masks from it in
    // range.
    if (r.Failed() || f.log2MaxFrameNum > 16) return false;
    *facts = f;
    return true;
}

// Gives the id of a PPS or the first macroblock of a slice. The longest number accepted takes 63
// bits, so 16 bytes are enough even with escapes among them.
int ReadFirstNumber(const uint8_t* nal, size_t size) {
    if (size < 2) return -1;
    std::vector<uint8_t> rbsp = Unescape(nal + 1, std::min<size_t>(size - 1, 16));
    BitReader r(rbsp.data(), rbsp.size());
    uint32_t v = r.Ue();
    return r.Failed() ? -1 : int(v);
}

std::vector<uint8_t> CavlcPictureParameterSet(int ppsId, int spsId) {
    BitWriter w;
    w.Ue(uint32_t(ppsId));
    w.Ue(uint32_t(spsId));
    w.Bits(0, 1);  // entropy_coding_mode_flag: CAVLC
    w.Bits(0, 1);  // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);       // num_slice_groups_minus1
    w.Ue(0);       // num_ref_idx_l0_default_active_minus1
    w.Ue(0);       // num_ref_idx_l1_default_active_minus1
    w.Bits(0, 1);  // weighted_pred_flag
    w.Bits(0, 2);  // weighted_bipred_idc
    w.Se(0);       // pic_init_qp_minus26
    w.Se(0);       // pic_init_qs_minus26
    w.Se(0);       // chroma_qp_index_offset
    // Makes each slice header carry disable_deblocking_filter_idc, which OwnPicture writes.
    w.Bits(1, 1);  // deblocking_filter_control_present_flag
    w.Bits(0, 1);  // constrained_intra_pred_flag
    w.Bits(0, 1);  // redundant_pic_cnt_present_flag
    return Unit(0x60 | kNalPps, w.Finish());
}

namespace {

// One plane's part of macroblock (mx, my): side x side samples, the plane's
// last column and row repeated past its edge.
void AppendBlockSamples(BitWriter& w, const uint8_t* plane, int stride, int planeWidth, int planeHeight, int mx, int my,
                        int side) {
    uint8_t row[16];
    for (int y = 0; y < side; ++y) {
        const uint8_t* from = plane + size_t(std::min(my * side + y, planeHeight - 1)) * size_t(stride);
        const int x0 = mx * side;
        if (x0 + side <= planeWidth) {
            w.Bytes(from + x0, size_t(side));
            continue;
        }
        for (int x = 0; x < side; ++x) row[x] = from[std::min(x0 + x, planeWidth - 1)];
        w.Bytes(row, size_t(side));
    }
}

}  // namespace

// A null picture skips every macroblock, repeating the reference picture, and unchanged is not
// read then. Otherwise unchanged needs one byte per macroblock in raster order. No field flag is
// written, so the SPS must be frames only.
std::vector<uint8_t> OwnPicture(const SequenceFacts& sps, int ppsId, int frameNum, const uint8_t* unchanged,
                                const Planes* picture) {
    BitWriter w;
    w.Ue(0);  // first_mb_in_slice
    w.Ue(5);  // slice_type: P, as every slice of the picture
    w.Ue(uint32_t(ppsId));
    // Only the low bits are sent: with 4 bits, frame 17 goes out as 1.
    w.Bits(uint32_t(frameNum) & ((1u << sps.log2MaxFrameNum) - 1), sps.log2MaxFrameNum);
    // Frames only; no IDR; picture order from the frame number (type 2) or
    // its low bits (type 0), which the caller keeps for type 2 only.
    w.Bits(0, 1);  // num_ref_idx_active_override_flag
    w.Bits(0, 1);  // ref_pic_list_modification_flag_l0
    w.Bits(0, 1);  // adaptive_ref_pic_marking_mode_flag: sliding window
    w.Se(0);       // slice_qp_delta
    // With the filter off, raw samples and skipped blocks come out exactly as stored; no offsets
    // follow this value.
    w.Ue(1);       // disable_deblocking_filter_idc
    const int blocks = sps.widthInMbs * sps.heightInMbs;
    uint32_t skipRun = 0;
    for (int mb = 0; mb < blocks; ++mb) {
        if (picture == nullptr || unchanged[mb]) {
            ++skipRun;
            continue;
        }
        // A run precedes each coded block, even when it is 0. With 10 blocks and only block 3
        // changed, the slice holds run 3, block 3, then run 6. No block carries a motion vector,
        // so skipped ones copy from the same place.
        w.Ue(skipRun);
        skipRun = 0;
        w.Ue(5 + 25);  // mb_type: I_PCM, after the five P types
        w.AlignWithZeros();
        const int mx = mb % sps.widthInMbs, my = mb / sps.widthInMbs;
        const int cw = (picture->width + 1) / 2, ch = (picture->height + 1) / 2;
        // Samples follow as 256 luma bytes, then 64 from each chroma plane, so the planes must be
        // separate and of half size both ways.
        AppendBlockSamples(w, picture->data[0], picture->stride[0], picture->width, picture->height, mx, my, 16);
        AppendBlockSamples(w, picture->data[1], picture->stride[1], cw, ch, mx, my, 8);
        AppendBlockSamples(w, picture->data[2], picture->stride[2], cw, ch, mx, my, 8);
    }
    if (skipRun > 0) w.Ue(skipRun);  // the blocks after the last one written
    // The nonzero reference bits in 0x40 make this a reference picture, which is why the marking
    // flag is in the header and later frame numbers must count it.
    return Unit(0x40 | kNalSliceNonIdr, w.Finish());
}

// Adds to frame_num in every non-IDR slice, modulo its range: with 4 bits, 15 plus 2 becomes 1.
// Other units are copied as they are. On false the stream is unchanged, as the result is swapped
// in only at the end.
bool AdvanceFrameNumbers(std::vector<uint8_t>& stream, const SequenceFacts& sps, int add) {
    const uint32_t mask = (1u << sps.log2MaxFrameNum) - 1;
    std::vector<uint8_t> out;
    out.reserve(stream.size() + 8);
    // Units between start codes; a start code is 00 00 01, with any zeros
    // before it belonging to it.
    const size_t n = stream.size();
    auto nextStart = [&](size_t from) {
        for (size_t k = from; k + 2 < n; ++k)
            if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1) return k;
        return n;
    };
    size_t start = nextStart(0);
    if (start == n) return false;
    out.insert(out.end(), stream.begin(), stream.begin() + long(start));
    while (start < n) {
        const size_t payload = start + 3;
        size_t end = nextStart(payload);
        size_t unitEnd = end;
        while (unitEnd > payload && end < n && stream[unitEnd - 1] == 0) --unitEnd;  // zeros of the next start code
        out.insert(out.end(), stream.begin() + long(start), stream.begin() + long(payload));
        if (unitEnd > payload && (stream[payload] & 0x1f) == kNalSliceNonIdr) {
            std::vector<uint8_t> rbsp = Unescape(&stream[payload + 1], unitEnd - payload - 1);
            BitReader r(rbsp.data(), rbsp.size());
            r.Ue();  // first_mb_in_slice
            r.Ue();  // slice_type
            r.Ue();  // pic_parameter_set_id
            const size_t at = r.Position();
            uint32_t frameNum = r.Bits(sps.log2MaxFrameNum);
            if (r.Failed()) return false;
            frameNum = (frameNum + uint32_t(add)) & mask;
            // The field has a fixed width, so it is overwritten in place and the slice data behind
            // it does not shift, whatever its entropy coding.
            for (int b = 0; b < sps.log2MaxFrameNum; ++b) {
                const size_t bit = at + size_t(b);
                const uint8_t m = uint8_t(0x80 >> (bit % 8));
                if (frameNum >> (sps.log2MaxFrameNum - 1 - b) & 1)
                    rbsp[bit / 8] |= m;
                else
                    rbsp[bit / 8] &= uint8_t(~m);
            }
            out.push_back(stream[payload]);
            // Escapes are worked out again, since the new bits can create or remove a pattern that
            // needs one.
            AppendEscaped(out, rbsp.data(), rbsp.size());
        } else {
            out.insert(out.end(), stream.begin() + long(payload), stream.begin() + long(unitEnd));
        }
        out.insert(out.end(), stream.begin() + long(unitEnd), stream.begin() + long(end));
        start = end;
    }
    stream.swap(out);
    return true;
}

}  // namespace ffmpeg
}  // namespace compat
