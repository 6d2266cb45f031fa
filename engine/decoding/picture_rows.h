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

    int Width() const override { return m_Image.Width(); }
    int Height() const override { return m_Image.Height(); }
    bool ReadRow(Argb* row) override;
    bool SkipRows(int count) override;
    std::string Error() const override { return {}; }
    std::unique_ptr<RowSource> Another() const override { return std::make_unique<HeldRows>(m_Image); }
    const Argb* HeldRow(int y) const override;

    const Pixels& Image() const { return m_Image; }

private:
    Pixels m_Image;
    int m_Next = 0;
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
        Decoder& d = rows->m_Decoder;
        if (!d.OpenReader(ByteReader(bytes)))
            error = Damaged(d.Error());
        else if (!FitsDecoded(d.Width(), d.Height())
            || std::int64_t(d.HeldBytes()) > kMaxDecodedBytes - std::int64_t(d.Width()) * d.Height() * 4)
            error = TooLarge(d.Width(), d.Height());
        else if (!d.Start())
            error = Damaged(d.Error());
        else
            return rows;
        return nullptr;
    }

    int Width() const override { return m_Decoder.Width(); }
    int Height() const override { return m_Decoder.Height(); }
    bool ReadRow(Argb* row) override
    {
        if (!m_Error.empty() || m_Next >= Height())
            return false;
        ++m_Next;
        return m_Decoder.ReadRow(row) || Failed();
    }
    bool SkipRows(int count) override
    {
        if (!m_Error.empty() || count < 0 || count > Height() - m_Next)
            return false;
        m_Next += count;
        return m_Decoder.SkipRows(count) || Failed();
    }
    std::string Error() const override { return m_Error; }
    std::unique_ptr<RowSource> Another() const override
    {
        // Nor is a second reader worth having where passing over rows costs
        // as much as reading them.
        if (!m_Error.empty() || m_Decoder.HoldsAllData() || PassCost() >= 1.0)
            return nullptr;
        std::string ignored;
        std::unique_ptr<StreamedRows> second = Open(m_Bytes, m_PassCost, ignored);
        if (!second || second->Width() != Width() || second->Height() != Height())
            return nullptr;
        if constexpr (requires { second->m_Decoder.Follow(m_Decoder); })
            second->m_Decoder.Follow(m_Decoder);
        return second;
    }
    double PassCost() const override
    {
        return m_PassCost(m_Bytes->Size(), std::int64_t(Width()) * std::int64_t(Height()));
    }

    double SharedPassCost() const override
    {
        if constexpr (requires { m_Decoder.SharedPassCost(); })
            return m_Error.empty() ? m_Decoder.SharedPassCost() : -1.0;
        return -1.0;
    }
    void TakeOverAt(const std::vector<int>& starts) override
    {
        if constexpr (requires { m_Decoder.TakeOverAt(starts); })
            m_Decoder.TakeOverAt(starts);
    }

    int RowStep() const override
    {
        if constexpr (requires { m_Decoder.RowStep(); })
            return m_Decoder.RowStep();
        return 1;
    }

private:
    StreamedRows(std::shared_ptr<const PictureBytes> bytes, PassCostOf cost)
        : m_Bytes(std::move(bytes))
        , m_PassCost(cost)
    {
    }
    bool Failed()
    {
        m_Error = Damaged(m_Decoder.Error());
        return false;
    }

    std::shared_ptr<const PictureBytes> m_Bytes;
    PassCostOf m_PassCost;
    Decoder m_Decoder;
    int m_Next = 0;
    std::string m_Error;
};

} // namespace mozarina
