#include "picture_conversion.h"

#include "engine/decoding/read_ahead_rows.h"
#include "engine/decoding/reader_bands.h"

#include "platform/bands.h"
#include "platform/stretch_copy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace mozarina {

// Each band of readers (ReaderBands) has one thread that decodes its rows
// and sums each into the shrunk picture's columns and, once its height is
// known, into its rows. Each band writes its own rows, and the numbers are
// exactly those of the stretch copy of the whole picture.
namespace {

double SharedShare(const RowSource& picture)
{
    const double cost = SharedPassCostFor(picture, UsableCores());
    return cost < 0.0 ? cost : PassShareWithSums(cost);
}

} // namespace

struct PictureConversion::Pipeline {
    Pipeline(RowSource& picture, int columns)
        : Width(picture.Width())
        , Height(picture.Height())
        , ColumnSummer(picture.Width(), columns)
        , Readers(picture, UsableCores(), PassShareWithSums(picture.PassCost()), SharedShare(picture))
    {
        // A big picture that only one reader can read (a progressive JPEG)
        // is decoded ahead on a thread of its own where a processor is free,
        // so that summing its rows does not wait for decoding.
        if (Readers.Bands.size() == 1 && UsableCores() >= 2 && picture.PassCost() < 1.0
            && std::int64_t(Width) * Height >= kPixelsPerThread)
            ReadAhead = std::make_unique<ReadAheadRows>(picture);
        for (const ReaderBands::Band& b : Readers.Bands)
            Bands.push_back({ ReadAhead ? *ReadAhead : *b.Reader, b.First, b.End, nullptr, false });
        // Rows summed before the height is known wait, a few MiB in all;
        // then each band waits for the height.
        constexpr size_t kWaitingBytes = size_t(8) << 20;
        const size_t rowBytes = 3 * size_t(columns) * sizeof(std::uint64_t);
        MostWaiting = std::max<size_t>(1, kWaitingBytes / rowBytes / Bands.size());
        // A small picture read by one reader is read by the thread that
        // waits for it: a thread of its own would cost more than it saves.
        const bool onCaller = Bands.size() == 1 && !ReadAhead && std::int64_t(Width) * Height < kPixelsPerThread;
        Threads = std::make_unique<BandThreads>(
            int(Bands.size()), [this](int b) { Run(Bands[size_t(b)]); }, onCaller ? 1 : 0);
    }
    ~Pipeline()
    {
        Cancel();
        Threads.reset();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Hands over the shrunk picture, sized; its rows are filled from now on.
    void ShrinkInto(Pixels& shrunk)
    {
        const int dw = shrunk.Width(), dh = shrunk.Height();
        // Each band starts at the first row whose source rows its reader
        // has not passed over.
        int first = 0;
        for (Band& band : Bands) {
            const int end = band.NextStart < Height
                ? int(std::min<std::int64_t>(dh, (std::int64_t(band.NextStart) * dh + Height - 1) / Height))
                : dh;
            band.Stretch = std::make_unique<StretchRows>(Width, Height, dw, dh, first, end);
            first = end;
        }
        Target = shrunk;
        {
            std::lock_guard lock(Mutex);
            Sized = true;
        }
        Changed.notify_all();
    }

    // Waits for every row (running here the bands no thread could be had
    // for); false when the picture turned out damaged.
    bool Finish()
    {
        Threads->Wait();
        bool ok = !IsCancelled();
        for (const Band& band : Bands)
            ok = ok && band.Complete;
        return ok;
    }
    std::string Error() const
    {
        for (const Band& band : Bands)
            if (!band.Reader.Error().empty())
                return band.Reader.Error();
        return Damaged("rows missing");
    }

    struct Band {
        RowSource& Reader;
        int FirstRow; // the first row read; those above are passed over
        int NextStart; // the next band's first row (the height for the last)
        std::unique_ptr<StretchRows> Stretch; // set with the shrunk size
        bool Complete = false; // every source row of the band arrived
    };

    // Whether the shrunk size is known, waiting for it; false when the
    // conversion was given up.
    bool AwaitSize()
    {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [&] { return Sized || Cancelled; });
        return !Cancelled;
    }
    bool IsSized()
    {
        std::lock_guard lock(Mutex);
        return Sized;
    }
    bool IsCancelled() { return Cancelled.load(std::memory_order_relaxed); }
    void Cancel()
    {
        {
            std::lock_guard lock(Mutex);
            Cancelled = true;
        }
        Changed.notify_all();
    }

    void Run(Band& band)
    {
        const int dw = ColumnSummer.DestWidth();
        const size_t n = 3 * size_t(dw);
        auto store = [&](int row, const Argb* pixels) { std::copy_n(pixels, dw, Target.Row(row)); };
        std::vector<Argb> line(static_cast<size_t>(Width));
        std::vector<std::uint64_t> sums(n);
        size_t waiting = 0; // rows summed before the size was known
        int fed = 0;
        bool ready = false;
        // A band other than the first may start above its first source row
        // (known with the height): the rows above that are dropped.
        auto becomeReady = [&] {
            ready = true;
            const int first = band.Stretch->FirstSourceRow();
            for (size_t i = 0; i < waiting; ++i) {
                if (band.FirstRow + int(i) >= first) {
                    band.Stretch->AddSums(sums.data() + i * n, store);
                    ++fed;
                }
            }
            waiting = 0;
        };
        // A band runs freely down to where the next reader took over (its
        // end lies no higher), then as far as its rows of the shrunk
        // picture need.
        bool ok = band.Reader.SkipRows(band.FirstRow);
        int end = Height;
        for (int y = band.FirstRow; ok && y < end && !IsCancelled(); ++y) {
            if (!ready && (y == band.NextStart || waiting >= MostWaiting)) {
                if (!AwaitSize())
                    break;
            }
            if (!ready && IsSized()) {
                becomeReady();
                end = band.Stretch->EndSourceRow();
                if (y >= end)
                    break;
            }
            if (!band.Reader.ReadRow(line.data())) {
                ok = false;
                break;
            }
            if (ready) {
                if (y >= band.Stretch->FirstSourceRow()) {
                    band.Stretch->AddRow(line.data(), store);
                    ++fed;
                }
            } else {
                sums.resize((waiting + 1) * n);
                ColumnSummer.Sum(line.data(), sums.data() + waiting * n);
                ++waiting;
            }
        }
        // A damaged picture stops every band.
        if (!ok) {
            Cancel();
            return;
        }
        if (!ready && AwaitSize())
            becomeReady();
        band.Complete = ready && fed == band.Stretch->EndSourceRow() - band.Stretch->FirstSourceRow();
    }

    const int Width;
    const int Height;
    const ColumnSums ColumnSummer;
    ReaderBands Readers;
    std::unique_ptr<ReadAheadRows> ReadAhead; // of the one reader, or none
    std::vector<Band> Bands;
    size_t MostWaiting = 1;
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Sized = false;
    std::atomic<bool> Cancelled = false;
    Pixels Target; // the shrunk picture, each band writing its own rows
    std::unique_ptr<BandThreads> Threads; // last: stopped before the rest goes
};

PictureConversion::PictureConversion(OpenedPicture picture, int columns, ShrinkTo shrink)
    : m_picture(std::move(picture))
    , m_Columns(columns)
    , m_Shrink(shrink)
{
    if (!m_picture.Ok()) {
        m_Error = m_picture.Error;
        return;
    }
    m_Width = m_picture.UprightWidth();
    m_Height = m_picture.UprightHeight();
    // A turned picture's stored width in the shrink is its row count, known
    // only with the cell.
    if (!m_picture.Transposed() && columns > 0 && shrink == ShrinkTo::Cells)
        StartPipeline(columns);
}

void PictureConversion::StartPipeline(int storedColumns)
{
    if (m_Pipeline || m_picture.Rows->HeldRow(0))
        return;
    m_Pipeline = std::make_unique<Pipeline>(*m_picture.Rows, storedColumns);
}

PictureConversion::~PictureConversion() = default;

bool PictureConversion::SetCell(int cellW, int cellH)
{
    if (!Ok())
        return false;
    // RowCount stays within the range of int.
    return SetSize(m_Columns, static_cast<int>(RowCount(m_Width, m_Height, m_Columns, cellW, cellH)), cellW, cellH);
}

bool PictureConversion::SetSize(int columns, int rows, int cellW, int cellH)
{
    if (!Ok())
        return false;
    const bool cellPixels = m_Shrink == ShrinkTo::CellPixels;
    const std::int64_t perCell = cellPixels ? std::int64_t(cellW) * cellH : 1;
    const std::string size = std::to_string(m_Width) + " x " + std::to_string(m_Height) + " pixels";
    if (rows <= 0 || columns <= 0 || perCell <= 0) {
        m_Error = "picture too flat: " + size + " give no row at " + std::to_string(columns) + " columns";
        m_Pipeline.reset();
        return false;
    }
    if (std::int64_t(columns) * rows * perCell > kMaxResizedPixels) {
        m_Error = "picture too tall: " + size + " give more than " + std::to_string(kMaxResizedPixels)
            + (cellPixels ? " pixels of cells" : " characters") + " at " + std::to_string(columns) + " columns";
        m_Pipeline.reset();
        return false;
    }
    if (cellPixels) {
        columns *= cellW;
        rows *= cellH;
    }
    if (m_Pipeline && !m_picture.Transposed() && columns != m_Columns) {
        // Its rows are being shrunk to the width it was made for.
        m_Error = "cannot be shrunk to " + std::to_string(columns) + " columns once started for "
            + std::to_string(m_Columns);
        m_Pipeline.reset();
        return false;
    }
    // Shrunk in the stored orientation, then turned: averaging over boxes
    // gives the same pixels either way, as the boxes mirror exactly.
    m_StoredWidth = m_picture.Transposed() ? rows : columns;
    m_StoredHeight = m_picture.Transposed() ? columns : rows;
    StartPipeline(m_StoredWidth);
    return Ok();
}

Pixels PictureConversion::Finish()
{
    if (!Ok() || m_StoredWidth <= 0 || m_StoredHeight <= 0) {
        if (Ok())
            m_Error = "no cell to shrink the picture for";
        return Pixels();
    }
    RowSource& rows = *m_picture.Rows;
    Pixels stored = Pixels::Make(m_StoredWidth, m_StoredHeight);
    if (stored.IsNull()) {
        m_Error = "no memory for the shrunk picture";
        m_Pipeline.reset();
        return Pixels();
    }
    stored.Fill(MakeArgb(255, 255, 255));
    if (rows.HeldRow(0)) {
        StretchInBands(
            rows.Width(), rows.Height(), stored.Width(), stored.Height(), [&](int k) { return rows.HeldRow(k); },
            [&](int row, const Argb* pixels) { std::copy_n(pixels, stored.Width(), stored.Row(row)); });
    } else {
        m_Pipeline->ShrinkInto(stored);
        const bool complete = m_Pipeline->Finish();
        if (!complete) {
            m_Error = m_Pipeline->Error();
            m_Pipeline.reset();
            return Pixels();
        }
        m_Pipeline.reset();
    }
    return Oriented(stored, m_picture.Orientation);
}

Conversion ConvertPicture(
    OpenedPicture picture, int columns, int cellW, int cellH, const GlyphSet& glyphs, ShrinkTo shrink)
{
    PictureConversion conversion(std::move(picture), columns, shrink);
    if (!conversion.SetCell(cellW, cellH))
        return { Pixels(), std::string(), conversion.Error() };
    Pixels shrunk = conversion.Finish();
    if (shrunk.IsNull())
        return { Pixels(), std::string(), conversion.Error() };
    if (shrink == ShrinkTo::CellPixels)
        return { std::move(shrunk), std::string(), std::string() };
    std::optional<std::string> text = PictureToText(shrunk, glyphs);
    if (!text)
        return { Pixels(), std::string(), "gives no text" };
    return { std::move(shrunk), std::move(*text), std::string() };
}

} // namespace mozarina
