// Row sources over a picture held whole and over a streaming decoder.
#pragma once

#include "picture_bytes.h"
#include "picture_format.h"
#include "row_source.h"

#include <cstdint>
#include <memory>

namespace mozarina {

// The rows of a picture held whole in memory (decoded by Qt's readers, or
// the desktop program's picture): nothing to decode, any number of readers.
class HeldRows final : public RowSource {
public:
    // `image` is opaque; it is shared, not copied.
    explicit HeldRows(Pixels image);

    int width() const override { return m_image.width(); }
    int height() const override { return m_image.height(); }
    bool readRow(Argb* row) override;
    bool skipRows(int count) override;
    std::string error() const override { return {}; }
    std::unique_ptr<RowSource> another() const override { return std::make_unique<HeldRows>(m_image); }
    const Argb* heldRow(int y) const override;

    const Pixels& image() const { return m_image; }

private:
    Pixels m_image;
    int m_next = 0;
};

// A RowSource over a decoder that streams rows, shaped like JpegRows:
// default-constructible, with openReader(ByteReader), width(), height(),
// start(), readRow(Argb*), skipRows(int), holdsAllData(), heldBytes() and
// error(). The declared size, with the data the decoder holds, is checked
// against kMaxDecodedBytes before decoding starts.
template <class Decoder> class StreamedRows final : public RowSource {
public:
    // RowSource::passCost() of a picture by its bytes and pixels.
    using PassCostOf = double (*)(std::int64_t bytes, std::int64_t pixels);

    // The source from the start of `bytes`, or nullptr with `error` set.
    static std::unique_ptr<StreamedRows> Open(
        const std::shared_ptr<const PictureBytes>& bytes, PassCostOf cost, std::string& error)
    {
        std::unique_ptr<StreamedRows> rows(new StreamedRows(bytes, cost));
        Decoder& d = rows->m_decoder;
        if (!d.openReader(ByteReader(bytes)))
            error = Damaged(d.error());
        else if (!FitsDecoded(d.width(), d.height())
            || std::int64_t(d.heldBytes()) > kMaxDecodedBytes - std::int64_t(d.width()) * d.height() * 4)
            error = TooLarge(d.width(), d.height());
        else if (!d.start())
            error = Damaged(d.error());
        else
            return rows;
        return nullptr;
    }

    int width() const override { return m_decoder.width(); }
    int height() const override { return m_decoder.height(); }
    bool readRow(Argb* row) override
    {
        if (!m_error.empty() || m_next >= height())
            return false;
        ++m_next;
        return m_decoder.readRow(row) || failed();
    }
    bool skipRows(int count) override
    {
        if (!m_error.empty() || count < 0 || count > height() - m_next)
            return false;
        m_next += count;
        return m_decoder.skipRows(count) || failed();
    }
    std::string error() const override { return m_error; }
    std::unique_ptr<RowSource> another() const override
    {
        // Nor is a second reader worth having where passing over rows costs
        // as much as reading them.
        if (!m_error.empty() || m_decoder.holdsAllData() || passCost() >= 1.0)
            return nullptr;
        std::string ignored;
        std::unique_ptr<StreamedRows> second = Open(m_bytes, m_passCost, ignored);
        if (!second || second->width() != width() || second->height() != height())
            return nullptr;
        return second;
    }
    double passCost() const override
    {
        return m_passCost(m_bytes->size(), std::int64_t(width()) * std::int64_t(height()));
    }

    int rowStep() const override
    {
        if constexpr (requires { m_decoder.rowStep(); })
            return m_decoder.rowStep();
        return 1;
    }

private:
    StreamedRows(std::shared_ptr<const PictureBytes> bytes, PassCostOf cost)
        : m_bytes(std::move(bytes))
        , m_passCost(cost)
    {
    }
    bool failed()
    {
        m_error = Damaged(m_decoder.error());
        return false;
    }

    std::shared_ptr<const PictureBytes> m_bytes;
    PassCostOf m_passCost;
    Decoder m_decoder;
    int m_next = 0;
    std::string m_error;
};

} // namespace mozarina
