// Clips (MP4, MOV, WebM, MKV, AVI, MPEG and whatever else Debian's FFmpeg libraries decode)
// through libavformat, libavcodec and libswscale: the frame shown at each time k / fps becomes a
// frame, turned and stretched as players show it, decoded one frame at a time from memory.
// Built as a module of its own that ClipModule.cpp loads on the first file that is no picture:
// FFmpeg's libraries bring a hundred more shared libraries, whose loading every run of the
// programs would otherwise pay for (some 20 MB and 50 ms).
#include "formats/ClipModule.h"
#include "formats/FrameSource.h"

#include "common/Error.h"
#include "common/Messages.h"
#include "formats/PictureReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::picture {
namespace {

constexpr int kDefaultClipFps = 10;
constexpr int kMillisecondsPerSecond = 1000;
constexpr int kIoBufferBytes = 64 * 1024;
// What libav's own tables and buffers take beside the file's bytes while it reads headers.
constexpr std::size_t kHeaderAllocSlack = std::size_t{64} << 20;
// libavutil's own default for the largest single allocation.
constexpr std::size_t kDefaultMaxAlloc = INT_MAX;

// Caps libav's largest single allocation while it lives.
class TAllocationCap {
public:
    explicit TAllocationCap(std::size_t bytes) { av_max_alloc(bytes); }
    ~TAllocationCap() { av_max_alloc(kDefaultMaxAlloc); }
    TAllocationCap(const TAllocationCap&) = delete;
    TAllocationCap& operator=(const TAllocationCap&) = delete;
};
// As much as avformat itself looks at before it settles on a format.
constexpr std::size_t kMaxProbeBytes = 1 << 20;
// A format's probe must be surer than this (avformat asks for more data below it).
constexpr int kMinProbeScore = AVPROBE_SCORE_RETRY + 1;
// A clip whose frames end more than this before the length its header states was cut off.
constexpr double kCutOffSlackSeconds = 0.5;
// Below this height (and width) a clip that states no colour matrix is standard definition.
constexpr int kMinHdHeight = 720;
constexpr int kMinHdWidth = 1280;
// For the memory claim: decoding threads at most, the reference pictures a decoder may keep
// (H.264's and HEVC's most), and the bytes of a decoded pixel (8-bit 4:4:4).
constexpr unsigned kMaxThreads = 16;
constexpr int kMaxReferences = 16;
constexpr std::uint64_t kMaxBytesPerCodedPixel = 3;

// FFmpeg's log stays off stderr. Its last error lines are kept with the context that wrote them
// (the decoder's threads write theirs too), so that a failure can name FFmpeg's own reason.
struct TLogLine {
    const void* context = nullptr;
    std::string text;
};
std::mutex gLogMutex;
std::array<TLogLine, 16> gLogLines;
std::size_t gLogNext = 0;

void KeepLogLine(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) {
        return;
    }
    std::array<char, 512> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return;
    }
    // The decoder's threads log through copies of its context, which carry its opaque value:
    // the source that made it.
    const void* key = context;
    if (context != nullptr && *static_cast<const AVClass* const*>(context) == avcodec_get_class()) {
        if (const void* source = static_cast<const AVCodecContext*>(context)->opaque) {
            key = source;
        }
    }
    const std::lock_guard lock(gLogMutex);
    gLogLines[gLogNext++ % gLogLines.size()] = {key, std::move(text)};
}

void KeepLogOffStderr() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(KeepLogLine); });
}

// The last error line that one of `contexts` logged, or "" when none did.
std::string LastLogLine(std::initializer_list<const void*> contexts) {
    const std::lock_guard lock(gLogMutex);
    for (std::size_t i = 0; i < gLogLines.size(); ++i) {
        const TLogLine& line = gLogLines[(gLogNext + gLogLines.size() - 1 - i) % gLogLines.size()];
        if (line.context != nullptr &&
            std::find(contexts.begin(), contexts.end(), line.context) != contexts.end()) {
            return line.text;
        }
    }
    return "";
}

std::string ErrorText(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

// The file in memory as avformat's input.
struct TMemoryInput {
    std::span<const std::uint8_t> file;
    std::int64_t at = 0;
};

int ReadInput(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<TMemoryInput*>(opaque);
    const auto left = static_cast<std::int64_t>(input->file.size()) - input->at;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const auto count = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buffer, input->file.data() + input->at, static_cast<std::size_t>(count));
    input->at += count;
    return count;
}

std::int64_t SeekInput(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<TMemoryInput*>(opaque);
    const auto size = static_cast<std::int64_t>(input->file.size());
    if ((whence & AVSEEK_SIZE) != 0) {
        return size;
    }
    std::int64_t at = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        at += input->at;
        break;
    case SEEK_END:
        at += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (at < 0) {
        return AVERROR(EINVAL);
    }
    input->at = at;
    return at;
}

// The probed format of `bytes`, when avformat is sure enough of it and it is a clip's: the
// picture formats avformat also reads (its image pipes, GIF) stay with their own readers.
const AVInputFormat* ClipFormatOf(std::span<const std::uint8_t> bytes) {
    const std::size_t size = std::min(bytes.size(), kMaxProbeBytes);
    // The probes read up to AVPROBE_PADDING_SIZE bytes past the end, which must be zeros.
    std::vector<std::uint8_t> padded(size + AVPROBE_PADDING_SIZE, 0);
    std::copy_n(bytes.data(), size, padded.data());
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = static_cast<int>(size);
    probe.mime_type = "";
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (format == nullptr || score < kMinProbeScore) {
        return nullptr;
    }
    // Only containers that hold video: avformat's probes also take short runs of arbitrary
    // bytes for raw audio (AMR, MP3), and a file of frame records with other first bytes must
    // still load as records. GIF, APNG and the image pipes stay with their own readers.
    static constexpr std::array<std::string_view, 12> kVideoContainers{
        "mov",    "mp4",       "matroska", "webm", "avi", "mpeg",
        "mpegts", "mpegvideo", "flv",      "asf",  "ogg", "nut"};
    std::string_view names(format->name);
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        if (std::find(kVideoContainers.begin(), kVideoContainers.end(), name) !=
            kVideoContainers.end()) {
            return format;
        }
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    return nullptr;
}

// The clockwise quarter turns (0 to 3) that the stream's display matrix asks for.
int QuarterTurns(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) {
        return 0;
    }
    std::array<std::int32_t, 9> matrix{};
    std::memcpy(matrix.data(), data, sizeof matrix);
    const double counterClockwise = av_display_rotation_get(matrix.data());
    if (std::isnan(counterClockwise)) {
        return 0;
    }
    const auto turns = static_cast<long>(std::lround(-counterClockwise / 90.0));
    return static_cast<int>(((turns % 4) + 4) % 4);
}

// The number an enum field of FFmpeg's holds: a damaged stream may put a value there that the
// enum does not name, which may not be read as the enum.
template <class T> int RawValue(const T& field) {
    static_assert(sizeof(T) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// swscale's names for the YUV matrix that a frame states, or that players assume without one.
int ColourMatrixOf(const AVFrame& frame) {
    switch (RawValue(frame.colorspace)) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return frame.height >= kMinHdHeight || frame.width >= kMinHdWidth ? SWS_CS_ITU709
                                                                          : SWS_CS_ITU601;
    }
}

// The "J" formats are the plain ones in full range, which swscale wants said the new way.
AVPixelFormat WithoutFullRangeName(AVPixelFormat format, bool& fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

struct TFreeFormat {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct TFreeIo {
    void operator()(AVIOContext* context) const {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
struct TFreeCodec {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct TFreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TFreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TFreeScaler {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFreeFrame>;

class TClipSource final : public TFrameSource {
public:
    TClipSource(std::span<const std::uint8_t> file, std::string fileName,
                const TPictureOptions& options, const AVInputFormat* format, TMemoryBudget& budget)
        : FFileName(std::move(fileName)), FInput{file, 0} {
        KeepLogOffStderr();
        {
            // A demuxer takes a size it reads from the file at its word (an MP4 box claiming a
            // gigabyte is allocated before it is read): while the headers are read, no one
            // allocation may pass what the file itself could fill. The cap is the process's,
            // so it is lifted again however the opening ends.
            const TAllocationCap cap(kHeaderAllocSlack + 2 * file.size());
            Open(format);
        }
        const AVStream& stream = *FFormat->streams[FStream];
        const AVCodecParameters& header = *stream.codecpar;
        // The size from the headers, before any frame is decoded.
        if (header.width <= 0 || header.height <= 0) {
            Fail("the header gives no picture size");
        }
        if (header.width > kMaxPictureSide || header.height > kMaxPictureSide) {
            throw Error(messages::PictureTooLargeToRead(FFileName, header.width, header.height,
                                                        kMaxPictureSide));
        }

        FTurns = QuarterTurns(&stream);
        // Players stretch the width by the sample aspect ratio and keep the height.
        AVRational aspect =
            av_guess_sample_aspect_ratio(FFormat.get(), FFormat->streams[FStream], nullptr);
        long long width = header.width;
        if (aspect.num > 0 && aspect.den > 0) {
            width = std::max<long long>(
                1, std::llround(static_cast<double>(header.width) * aspect.num / aspect.den));
        }
        const long long height = header.height;
        if (width > kMaxPictureSide) {
            throw Error(messages::PictureTooLargeToRead(FFileName, width, height, kMaxPictureSide));
        }
        const bool turned = FTurns % 2 != 0;
        FWidth = static_cast<int>(turned ? height : width);
        FHeight = static_cast<int>(turned ? width : height);
        ScaleForFit(options);
        FScaledWidth = turned ? FHeight : FWidth;
        FScaledHeight = turned ? FWidth : FHeight;

        FFps = options.Fps > 0 ? options.Fps : kDefaultClipFps;
        FStartMs = std::max<long long>(0, options.StartMs);
        FDurationMs = options.DurationMs;
        FTimeBase = stream.time_base;
        FOrigin = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        CheckFrameCount();
        // As FFmpeg's own tools choose: one thread more than the cores, at most kMaxThreads.
        FThreads =
            static_cast<int>(std::clamp(std::thread::hardware_concurrency() + 1, 2U, kMaxThreads));
        // What decoding holds, from the header: the decoder's pictures (one per thread, the
        // references, the frame shown and the one after it) and the converted picture, twice.
        const auto coded = static_cast<std::uint64_t>(header.width) *
                           static_cast<std::uint64_t>(header.height) * kMaxBytesPerCodedPixel;
        const auto converted = static_cast<std::uint64_t>(FWidth) *
                               static_cast<std::uint64_t>(FHeight) * kBytesPerPixel;
        FClaim = TMemoryClaim(budget,
                              coded * static_cast<std::uint64_t>(FThreads + kMaxReferences + 2) +
                                  2 * converted,
                              FFileName);
    }

    bool Next(TFrameImage& frame, int& delayMs) override {
        bool changed = false;
        if (!Advance(changed, delayMs)) {
            return false;
        }
        frame = FCanvas;
        return true;
    }

    bool NextInPlace(TPixelView& canvas, TChangedParts& changed, int& delayMs) override {
        bool isNew = false;
        if (!Advance(isNew, delayMs)) {
            return false;
        }
        canvas = {FCanvas.Data(), FCanvas.Stride(), FWidth, FHeight, false, {}};
        if (isNew) {
            changed.Add({0, 0, FWidth, FHeight});
        }
        return true;
    }

private:
    void Open(const AVInputFormat* format) {
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        FIo.reset(
            avio_alloc_context(buffer, kIoBufferBytes, 0, &FInput, ReadInput, nullptr, SeekInput));
        if (!FIo) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        AVFormatContext* context = avformat_alloc_context();
        if (context == nullptr) {
            throw std::bad_alloc();
        }
        context->pb = FIo.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // avformat_open_input frees the context when it fails; its address still names the
        // log lines it wrote.
        const void* logged = context;
        if (const int error = avformat_open_input(&context, nullptr, format, nullptr); error < 0) {
            Fail(Reason(error, logged));
        }
        FFormat.reset(context);
        FStream = VideoStream();
        if (FStream < 0) {
            // Formats without a header of their own (MPEG program and transport streams) find
            // their streams and sizes by reading the first packets.
            if (const int error = avformat_find_stream_info(FFormat.get(), nullptr); error < 0) {
                Fail(Reason(error, FFormat.get()));
            }
            FStream = VideoStream();
        }
        if (FStream < 0) {
            Fail("it holds no video");
        }
        // Audio and every other stream are left unread.
        for (unsigned i = 0; i < FFormat->nb_streams; ++i) {
            if (static_cast<int>(i) != FStream) {
                FFormat->streams[i]->discard = AVDISCARD_ALL;
            }
        }
    }

    // The first video stream with a picture size (not a cover picture), or -1.
    int VideoStream() const {
        for (unsigned i = 0; i < FFormat->nb_streams; ++i) {
            const AVStream& stream = *FFormat->streams[i];
            if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
                stream.codecpar->width > 0 && stream.codecpar->height > 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Frames to be fitted smaller are scaled by swscale straight from the decoded picture to
    // twice the size the fitting needs, which then averages them down: far less to convert than
    // the whole picture, and the fitting still places and crops as for every picture.
    void ScaleForFit(const TPictureOptions& options) {
        if (options.Width <= 0 || options.Height <= 0 || options.Scaler != TScaler::Smooth) {
            return;
        }
        const double scaleX = static_cast<double>(options.Width) / FWidth;
        const double scaleY = static_cast<double>(options.Height) / FHeight;
        double x = scaleX;
        double y = scaleY;
        if (options.Fit == TFit::Contain) {
            x = y = std::min(scaleX, scaleY);
        } else if (options.Fit == TFit::Cover) {
            x = y = std::max(scaleX, scaleY);
        }
        const auto side = [](int size, double scale) {
            return std::clamp(static_cast<int>(std::ceil(2 * scale * size)), 1, size);
        };
        FWidth = side(FWidth, x);
        FHeight = side(FHeight, y);
    }

    // At most kMaxFramesPerPicture ticks, from the length the header states, before decoding.
    void CheckFrameCount() const {
        long long lengthMs = -1;
        const AVStream& stream = *FFormat->streams[FStream];
        if (stream.duration > 0) {
            lengthMs = av_rescale_q(stream.duration, stream.time_base, {1, kMillisecondsPerSecond});
        } else if (FFormat->duration > 0) {
            lengthMs = av_rescale(FFormat->duration, kMillisecondsPerSecond, AV_TIME_BASE);
        }
        if (lengthMs < 0) {
            return;
        }
        long long spanMs = std::max<long long>(0, lengthMs - FStartMs);
        if (FDurationMs > 0) {
            spanMs = std::min(spanMs, FDurationMs);
        }
        if (spanMs * FFps / kMillisecondsPerSecond > kMaxFramesPerPicture) {
            throw Error(messages::TooManyFrames(FFileName, kMaxFramesPerPicture));
        }
    }

    // Tick k's time from the stream's start, in the time base {1, 1000 * fps}.
    std::int64_t TickTime(long long tick) const {
        return FStartMs * FFps + tick * kMillisecondsPerSecond;
    }
    AVRational TickBase() const { return {1, kMillisecondsPerSecond * FFps}; }

    // Whether `pts` (the stream's time base) is at or before tick k.
    bool ShownBy(std::int64_t pts, long long tick) const {
        return av_compare_ts(pts - FOrigin, FTimeBase, TickTime(tick), TickBase()) <= 0;
    }

    void StartDecoding() {
        const AVCodecParameters& header = *FFormat->streams[FStream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(header.codec_id);
        if (codec == nullptr) {
            Fail(std::string("no decoder for ") + avcodec_get_name(header.codec_id));
        }
        FCodec.reset(avcodec_alloc_context3(codec));
        if (!FCodec) {
            throw std::bad_alloc();
        }
        if (const int error = avcodec_parameters_to_context(FCodec.get(), &header); error < 0) {
            Fail(Reason(error, FCodec.get()));
        }
        FCodec->pkt_timebase = FTimeBase;
        FCodec->opaque = this;
        FCodec->thread_count = FThreads;
        FCodec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        // Damage is found by the flags of the frames the decoder patched over (DecodeNext), not
        // by AV_EF_EXPLODE: with it, libavcodec 59's MPEG-4 decoder can fail an assertion and
        // abort on a damaged frame (found by the fuzzer).
        if (const int error = avcodec_open2(FCodec.get(), codec, nullptr); error < 0) {
            Fail(Reason(error, FCodec.get()));
        }
        FPacket.reset(av_packet_alloc());
        FCurrent.reset(av_frame_alloc());
        FLookahead.reset(av_frame_alloc());
        if (!FPacket || !FCurrent || !FLookahead) {
            throw std::bad_alloc();
        }
        if (FStartMs > 0) {
            // The key frame at or before the start; the frames from there to the start are
            // decoded but not converted. A clip that cannot seek is decoded from its beginning.
            const std::int64_t target =
                FOrigin + av_rescale_q(FStartMs, {1, kMillisecondsPerSecond}, FTimeBase);
            if (av_seek_frame(FFormat.get(), FStream, target, AVSEEK_FLAG_BACKWARD) >= 0) {
                avcodec_flush_buffers(FCodec.get());
            }
        }
    }

    // The next decoded frame into FLookahead; false at the end of the stream.
    bool DecodeNext() {
        for (;;) {
            const int received = avcodec_receive_frame(FCodec.get(), FLookahead.get());
            if (received >= 0) {
                if (FLookahead->decode_error_flags != 0 ||
                    (FLookahead->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
                    Fail(Reason(AVERROR_INVALIDDATA, FCodec.get()));
                }
                return true;
            }
            if (received == AVERROR_EOF) {
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                Fail(Reason(received, FCodec.get()));
            }
            if (FDemuxed) {
                return false;
            }
            ReadPacket();
        }
    }

    // Hands the decoder the stream's next packet, or the end of the stream.
    void ReadPacket() {
        for (;;) {
            const int read = av_read_frame(FFormat.get(), FPacket.get());
            if (read == AVERROR_EOF) {
                FDemuxed = true;
                avcodec_send_packet(FCodec.get(), nullptr);
                return;
            }
            if (read < 0) {
                Fail(Reason(read, FFormat.get()));
            }
            if (FPacket->stream_index != FStream) {
                av_packet_unref(FPacket.get());
                continue;
            }
            if ((FPacket->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                Fail(Reason(AVERROR_INVALIDDATA, FFormat.get()));
            }
            const int sent = avcodec_send_packet(FCodec.get(), FPacket.get());
            av_packet_unref(FPacket.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                Fail(Reason(sent, FCodec.get()));
            }
            return;
        }
    }

    // The frame for the next tick; `isNew` when it is another decoded frame than the tick
    // before's.
    bool Advance(bool& isNew, int& delayMs) {
        if (FDurationMs > 0 && FTick * kMillisecondsPerSecond >= FDurationMs * FFps) {
            return false;
        }
        if (!FCodec) {
            StartDecoding();
        }
        // The frame shown at the tick is the last one that starts at or before it (the first
        // one for ticks before the first frame).
        for (;;) {
            if (!FHasLookahead && !FEnded) {
                FHasLookahead = DecodeNext();
                FEnded = !FHasLookahead;
            }
            if (!FHasLookahead || (FHasCurrent && !ShownBy(Timestamp(*FLookahead), FTick))) {
                break;
            }
            TakeLookahead();
        }
        if (!FHasCurrent) {
            Fail(FStartMs > 0 ? "the clip ends before the start time" : "it holds no frames");
        }
        if (FEnded && !FLastSeen) {
            EndLastFrame();
        }
        if (FEnded && ShownBy(FCurrentEnd, FTick)) {
            CheckNotCutOff();
            if (FTick == 0) {
                Fail("the clip ends before the start time");
            }
            return false;
        }
        isNew = !FConverted;
        if (!FConverted) {
            Convert(*FCurrent);
            FConverted = true;
        }
        ++FTick;
        delayMs = kMillisecondsPerSecond / FFps;
        return true;
    }

    std::int64_t Timestamp(const AVFrame& frame) const {
        if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
            return frame.best_effort_timestamp;
        }
        return FHasCurrent ? FCurrentEnd : FOrigin;
    }

    void TakeLookahead() {
        const std::int64_t start = Timestamp(*FLookahead);
        FCurrentLengthKnown = FLookahead->pkt_duration > 0;
        const std::int64_t length = FCurrentLengthKnown ? FLookahead->pkt_duration
                                    : FHasCurrent ? std::max<std::int64_t>(1, start - FCurrentStart)
                                                  : 1;
        FCurrentStart = start;
        FCurrentEnd = start + length;
        std::swap(FCurrent, FLookahead);
        av_frame_unref(FLookahead.get());
        FHasCurrent = true;
        FHasLookahead = false;
        FConverted = false;
    }

    // The last frame shows until the end that the header states, when its own length is not
    // known (Matroska keeps none); a header stating an end far after the last frame tells of a
    // clip cut off.
    void EndLastFrame() {
        FLastSeen = true;
        const AVStream& stream = *FFormat->streams[FStream];
        std::int64_t statedEnd = AV_NOPTS_VALUE;
        if (stream.duration > 0) {
            statedEnd = FOrigin + stream.duration;
        } else if (FFormat->duration > 0) {
            const std::int64_t start =
                FFormat->start_time != AV_NOPTS_VALUE ? FFormat->start_time : 0;
            statedEnd = av_rescale_q(start + FFormat->duration, {1, AV_TIME_BASE}, FTimeBase);
        }
        if (statedEnd == AV_NOPTS_VALUE) {
            return;
        }
        const double missing = static_cast<double>(statedEnd - FCurrentEnd) * av_q2d(FTimeBase);
        if (missing > kCutOffSlackSeconds) {
            FCutOffAt = static_cast<double>(FCurrentEnd - FOrigin) * av_q2d(FTimeBase);
            FStatedLength = static_cast<double>(statedEnd - FOrigin) * av_q2d(FTimeBase);
        } else if (!FCurrentLengthKnown && statedEnd > FCurrentStart) {
            FCurrentEnd = statedEnd;
        }
    }

    // Past the last frame of a clip cut off: refused, as the frames asked for are not there.
    void CheckNotCutOff() const {
        if (FCutOffAt >= 0) {
            std::array<char, 96> reason{};
            std::snprintf(reason.data(), reason.size(),
                          "the clip is cut off after %.1f of its %.1f s", FCutOffAt, FStatedLength);
            Fail(reason.data());
        }
    }

    // The decoded frame, scaled and converted to RGB by swscale, then turned into FCanvas.
    void Convert(const AVFrame& frame) {
        bool fullRange = RawValue(frame.color_range) == AVCOL_RANGE_JPEG;
        const AVPixelFormat format =
            WithoutFullRangeName(static_cast<AVPixelFormat>(frame.format), fullRange);
        // Shrinking averages many pixels into each, where rounding does not show; a picture
        // kept at its size is converted exactly, its chroma interpolated for every pixel.
        const bool scaled = FScaledWidth != frame.width || FScaledHeight != frame.height;
        const int flags = scaled ? SWS_AREA : SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        FScaler.reset(sws_getCachedContext(FScaler.release(), frame.width, frame.height, format,
                                           FScaledWidth, FScaledHeight, AV_PIX_FMT_RGB24, flags,
                                           nullptr, nullptr, nullptr));
        if (!FScaler) {
            Fail(std::string("cannot convert pictures of format ") +
                 (av_get_pix_fmt_name(format) != nullptr ? av_get_pix_fmt_name(format) : "?"));
        }
        const int matrix = ColourMatrixOf(frame);
        sws_setColorspaceDetails(FScaler.get(), sws_getCoefficients(matrix), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        if (FScaled.empty()) {
            FScaledStride = (static_cast<std::size_t>(FScaledWidth) * kBytesPerPixel + 63) & ~63U;
            FScaled.resize(FScaledStride * static_cast<std::size_t>(FScaledHeight) + 64);
        }
        std::uint8_t* planes[4] = {AlignedScaled(), nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(FScaledStride), 0, 0, 0};
        sws_scale(FScaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
        Turn();
    }

    std::uint8_t* AlignedScaled() {
        const auto address = reinterpret_cast<std::uintptr_t>(FScaled.data());
        return FScaled.data() + ((64 - address % 64) % 64);
    }

    // The scaled picture into FCanvas, turned clockwise by FTurns quarters.
    void Turn() {
        SizeFrame(FCanvas, FWidth, FHeight);
        const std::uint8_t* scaled = AlignedScaled();
        const auto at = [](int i) { return static_cast<std::size_t>(i); };
        if (FTurns == 0) {
            for (int y = 0; y < FHeight; ++y) {
                std::memcpy(FCanvas.Data() + at(y) * FCanvas.Stride(),
                            scaled + at(y) * FScaledStride, FCanvas.Stride());
            }
            return;
        }
        for (int y = 0; y < FHeight; ++y) {
            std::uint8_t* out = FCanvas.Data() + at(y) * FCanvas.Stride();
            for (int x = 0; x < FWidth; ++x, out += kBytesPerPixel) {
                int sx = x;
                int sy = y;
                if (FTurns == 1) {
                    sx = y;
                    sy = FScaledHeight - 1 - x;
                } else if (FTurns == 2) {
                    sx = FScaledWidth - 1 - x;
                    sy = FScaledHeight - 1 - y;
                } else {
                    sx = FScaledWidth - 1 - y;
                    sy = x;
                }
                std::memcpy(out, scaled + at(sy) * FScaledStride + at(sx) * kBytesPerPixel,
                            kBytesPerPixel);
            }
        }
    }

    // FFmpeg's own words for a failure: the last line its contexts logged, else the error's.
    std::string Reason(int error, const void* context) const {
        std::string line = LastLogLine({context, FFormat.get(), FCodec.get(), FIo.get(), this});
        return line.empty() ? ErrorText(error) : line;
    }

    [[noreturn]] void Fail(const std::string& reason) const {
        throw Error(messages::PictureNotReadable(FFileName, reason));
    }

    std::string FFileName;
    TMemoryInput FInput;
    std::unique_ptr<AVIOContext, TFreeIo> FIo;
    std::unique_ptr<AVFormatContext, TFreeFormat> FFormat; // after FIo: closed first
    std::unique_ptr<AVCodecContext, TFreeCodec> FCodec;
    std::unique_ptr<AVPacket, TFreePacket> FPacket;
    std::unique_ptr<SwsContext, TFreeScaler> FScaler;
    TFramePtr FCurrent;   // the frame shown at the tick
    TFramePtr FLookahead; // the one decoded after it
    bool FHasCurrent = false;
    bool FHasLookahead = false;
    bool FConverted = false; // FCurrent is in FCanvas
    bool FDemuxed = false;   // every packet is with the decoder
    bool FEnded = false;     // ... and every frame out of it
    bool FLastSeen = false;  // FCurrent is the last frame, its end settled
    bool FCurrentLengthKnown = false;
    double FCutOffAt = -1; // seconds, when the clip is cut off
    double FStatedLength = 0;
    std::int64_t FCurrentStart = 0;
    std::int64_t FCurrentEnd = 0; // the stream's time base
    int FStream = -1;
    int FThreads = 1;
    TMemoryClaim FClaim;
    int FTurns = 0;
    int FScaledWidth = 0; // swscale's output, before the turn
    int FScaledHeight = 0;
    std::vector<std::uint8_t> FScaled;
    std::size_t FScaledStride = 0;
    TFrameImage FCanvas;
    int FFps = kDefaultClipFps;
    long long FStartMs = 0;
    long long FDurationMs = 0; // 0: to the end
    long long FTick = 0;
    AVRational FTimeBase{1, 1};
    std::int64_t FOrigin = 0;
};

} // namespace
} // namespace morvane::picture

extern "C" bool MorvaneIsClip(const std::uint8_t* start, std::size_t size) {
    return size > 0 && morvane::picture::ClipFormatOf({start, size}) != nullptr;
}

extern "C" morvane::picture::TFrameSource*
MorvaneOpenClip(const std::uint8_t* file, std::size_t size, const std::string* fileName,
                const morvane::picture::TPictureOptions* options,
                morvane::picture::TMemoryBudget* budget) {
    using namespace morvane::picture;
    const AVInputFormat* format = ClipFormatOf({file, size});
    if (format == nullptr) {
        throw morvane::Error(morvane::messages::PictureFormatNotRecognised(*fileName));
    }
    return new TClipSource({file, size}, *fileName, *options, format, *budget);
}
