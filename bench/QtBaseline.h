// The codec as a Qt developer would first write it: QImage::setPixel and QImage::pixel per pixel.
#pragma once

#include "pca/FrameHeader.h"

#include <QImage>

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::bench {

// Same results as pca::DecodeFrame for whole frame records, through a white RGB888 QImage.
QImage DecodeWithQImage(const pca::TFrameHeader& header, std::span<const std::uint8_t> data);

// Same bytes as pca::EncodeFrame, each pixel read with QImage::pixel, each byte push_back'ed.
pca::TFrameHeader EncodeWithQImage(const QImage& image, bool compress,
                                   std::vector<std::uint8_t>& out);

} // namespace morvane::bench
