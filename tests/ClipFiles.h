// Clips made by the tests' own code through libavcodec's encoders (MPEG-4 Part 2, FFV1) and
// libavformat's muxers (Matroska, MP4), written to a temporary file and read back. Header only,
// so that the tests and the fuzz seed writer share it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::test {

struct TClipRecipe {
    std::string container = "matroska"; // avformat's muxer name
    std::string codec = "mpeg4";        // avcodec's encoder name
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    int width = 128;
    int height = 32;
    // Each frame's presentation time in ms; the last frame lasts lastMs.
    std::vector<std::int64_t> timesMs;
    std::int64_t lastMs = 40;
    int keyFrameEvery = 10;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    // The display matrix's turn, anticlockwise in degrees, as ffprobe reports it ("rotation of
    // 90.00 degrees"): FFmpeg 5.1's MP4 muxer stores the matrix of the angle it is given negated.
    double rotation = 0;
    AVRational sampleAspect{0, 1};
    std::string movFlags = {}; // "faststart" puts an MP4's index first
    // Writes frame `index` into `frame` (its planes allocated at width x height).
    std::function<void(AVFrame& frame, int index)> fill = {};
};

// `count` frames 40 ms apart (25 fps).
inline std::vector<std::int64_t> EvenTimes(int count, std::int64_t stepMs = 40) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(i * stepMs);
    }
    return times;
}

inline void Check(int result, const char* what) {
    if (result < 0) {
        throw std::runtime_error(std::string("cannot make the clip: ") + what);
    }
}

// The luma of `frame` as eight bars of width / 8 pixels, bar b bright when bit b of `number` is
// set (chroma neutral), so that a frame read back tells which frame it was.
inline void FillNumber(AVFrame& frame, int number) {
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const int bit = x * 8 / frame.width;
            frame.data[0][y * frame.linesize[0] + x] = ((number >> bit) & 1) != 0 ? 235 : 16;
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        const int height =
            frame.format == AV_PIX_FMT_YUV420P ? (frame.height + 1) / 2 : frame.height;
        for (int y = 0; y < height; ++y) {
            std::fill_n(frame.data[plane] + y * frame.linesize[plane], frame.linesize[plane], 128);
        }
    }
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> EncodeClip(const TClipRecipe& recipe) {
    static int counter = 0;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("morvane-clip-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    AVFormatContext* muxer = nullptr;
    Check(avformat_alloc_output_context2(&muxer, nullptr, recipe.container.c_str(),
                                         path.string().c_str()),
          "muxer");
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.codec.c_str());
    if (codec == nullptr) {
        throw std::runtime_error("no encoder " + recipe.codec);
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = recipe.width;
    encoder->height = recipe.height;
    encoder->pix_fmt = recipe.pixelFormat;
    encoder->time_base = {1, 1000};
    encoder->framerate = {25, 1};
    encoder->gop_size = recipe.keyFrameEvery;
    encoder->max_b_frames = 0;
    encoder->bit_rate = 4'000'000;
    encoder->colorspace = recipe.colourSpace;
    encoder->color_range = recipe.range;
    encoder->sample_aspect_ratio = recipe.sampleAspect;
    if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    Check(avcodec_open2(encoder, codec, nullptr), "encoder");
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    Check(avcodec_parameters_from_context(stream->codecpar, encoder), "parameters");
    stream->time_base = {1, 1000};
    stream->sample_aspect_ratio = recipe.sampleAspect;
    if (recipe.rotation != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        av_display_rotation_set(matrix, -recipe.rotation);
    }
    Check(avio_open(&muxer->pb, path.string().c_str(), AVIO_FLAG_WRITE), "file");
    AVDictionary* options = nullptr;
    if (!recipe.movFlags.empty()) {
        av_dict_set(&options, "movflags", recipe.movFlags.c_str(), 0);
    }
    Check(avformat_write_header(muxer, &options), "header");
    av_dict_free(&options);
    AVFrame* frame = av_frame_alloc();
    frame->width = recipe.width;
    frame->height = recipe.height;
    frame->format = recipe.pixelFormat;
    Check(av_frame_get_buffer(frame, 0), "frame");
    AVPacket* packet = av_packet_alloc();
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder, packet) >= 0) {
            // The last frame's length, which the muxer keeps as the clip's end.
            if (packet->pts == recipe.timesMs.back()) {
                packet->duration = recipe.lastMs;
            }
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            Check(av_interleaved_write_frame(muxer, packet), "write");
        }
    };
    for (std::size_t i = 0; i < recipe.timesMs.size(); ++i) {
        Check(av_frame_make_writable(frame), "writable");
        recipe.fill(*frame, static_cast<int>(i));
        frame->pts = recipe.timesMs[i];
        frame->pkt_duration =
            i + 1 < recipe.timesMs.size() ? recipe.timesMs[i + 1] - recipe.timesMs[i] : recipe.lastMs;
        Check(avcodec_send_frame(encoder, frame), "encode");
        drain();
    }
    Check(avcodec_send_frame(encoder, nullptr), "flush");
    drain();
    Check(av_write_trailer(muxer), "trailer");
    avio_closep(&muxer->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(muxer);
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    std::filesystem::remove(path);
    return bytes;
}

// A Matroska header claiming a `width` x `height` MPEG-4 stream, with one packet of junk.
inline std::vector<std::uint8_t> ClipHeaderClaiming(int width, int height) {
    static int counter = 0;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("morvane-claim-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    AVFormatContext* muxer = nullptr;
    Check(avformat_alloc_output_context2(&muxer, nullptr, "matroska", path.string().c_str()),
          "muxer");
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->time_base = {1, 1000};
    Check(avio_open(&muxer->pb, path.string().c_str(), AVIO_FLAG_WRITE), "file");
    Check(avformat_write_header(muxer, nullptr), "header");
    AVPacket* packet = av_packet_alloc();
    Check(av_new_packet(packet, 64), "packet");
    std::fill_n(packet->data, 64, std::uint8_t{0x5A});
    packet->pts = packet->dts = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
    Check(av_interleaved_write_frame(muxer, packet), "write");
    Check(av_write_trailer(muxer), "trailer");
    avio_closep(&muxer->pb);
    av_packet_free(&packet);
    avformat_free_context(muxer);
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    std::filesystem::remove(path);
    return bytes;
}

} // namespace morvane::test
