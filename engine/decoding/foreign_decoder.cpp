// The hook through which pictures the engine does not decode itself are decoded.
#include "foreign_decoder.h"

#include <atomic>

namespace mozarina {

namespace {

std::atomic<ForeignDecoder> installed = nullptr;

} // namespace

void SetForeignDecoder(ForeignDecoder decoder) { installed.store(decoder, std::memory_order_release); }

ForeignDecoder InstalledForeignDecoder() { return installed.load(std::memory_order_acquire); }

std::string NoForeignDecoder(PictureKind kind)
{
    return std::string("cannot be decoded here (no reader for ") + (kind == PictureKind::Ico ? "ICO" : "BMP")
        + " pictures)";
}

} // namespace mozarina
