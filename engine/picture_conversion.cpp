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
struct PictureConversion::Pipeline {
    Pipeline(RowSource& picture, int columns)
        : width(picture.width())
        , height(picture.height())
        , columnSummer(picture.width(), columns)
        , readers(picture, UsableCores(), PassShareWithSums(picture.passCost()))
    {
        // A big picture that only one reader can read (a progressive JPEG)
        // is decoded ahead on a thread of its own where a processor is free,
        // so that summing its rows does not wait for decoding.
        if (readers.bands.size() == 1 && UsableCores() >= 2 && picture.passCost() < 1.0
            && std::int64_t(width) * height >= kPixelsPerThread)
            readAhead = std::make_unique<ReadAheadRows>(picture);
        for (const ReaderBands::Band& b : readers.bands)
            bands.push_back({ readAhead ? *readAhead : *b.reader, b.first, b.end, nullptr, false });
        // Rows summed before the height is known wait, a few MiB in all;
        // then each band waits for the height.
        constexpr size_t kWaitingBytes = size_t(8) << 20;
        const size_t rowBytes = 3 * size_t(columns) * sizeof(std::uint64_t);
        mostWaiting = std::max<size_t>(1, kWaitingBytes / rowBytes / bands.size());
        // A small picture read by one reader is read by the thread that
        // waits for it: a thread of its own would cost more than it saves.
        const bool onCaller = bands.size() == 1 && !readAhead && std::int64_t(width) * height < kPixelsPerThread;
        threads = std::make_unique<BandThreads>(
            int(bands.size()), [this](int b) { run(bands[size_t(b)]); }, onCaller ? 1 : 0);
    }
    ~Pipeline()
    {
        cancel();
        threads.reset();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Hands over the shrunk picture, sized; its rows are filled from now on.
    void shrinkInto(Pixels& shrunk)
    {
        const int dw = shrunk.width(), dh = shrunk.height();
        // Each band starts at the first row whose source rows its reader
        // has not passed over.
        int first = 0;
        for (Band& band : bands) {
            const int end = band.nextStart < height
                ? int(std::min<std::int64_t>(dh, (std::int64_t(band.nextStart) * dh + height - 1) / height))
                : dh;
            band.stretch = std::make_unique<StretchRows>(width, height, dw, dh, first, end);
            first = end;
        }
        target = shrunk;
        {
            std::lock_guard lock(mutex);
            sized = true;
        }
        changed.notify_all();
    }

    // Waits for every row (running here the bands no thread could be had
    // for); false when the picture turned out damaged.
    bool finish()
    {
        threads->wait();
        bool ok = !isCancelled();
        for (const Band& band : bands)
            ok = ok && band.complete;
        return ok;
    }
    std::string error() const
    {
        for (const Band& band : bands)
            if (!band.reader.error().empty())
                return band.reader.error();
        return Damaged("rows missing");
    }

    struct Band {
        RowSource& reader;
        int firstRow; // the first row read; those above are passed over
        int nextStart; // the next band's first row (the height for the last)
        std::unique_ptr<StretchRows> stretch; // set with the shrunk size
        bool complete = false; // every source row of the band arrived
    };

    // Whether the shrunk size is known, waiting for it; false when the
    // conversion was given up.
    bool awaitSize()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return sized || cancelled; });
        return !cancelled;
    }
    bool isSized()
    {
        std::lock_guard lock(mutex);
        return sized;
    }
    bool isCancelled() { return cancelled.load(std::memory_order_relaxed); }
    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
    }

    void run(Band& band)
    {
        const int dw = columnSummer.destWidth();
        const size_t n = 3 * size_t(dw);
        auto store = [&](int row, const Argb* pixels) { std::copy_n(pixels, dw, target.row(row)); };
        std::vector<Argb> line(static_cast<size_t>(width));
        std::vector<std::uint64_t> sums(n);
        size_t waiting = 0; // rows summed before the size was known
        int fed = 0;
        bool ready = false;
        // A band other than the first may start above its first source row
        // (known with the height): the rows above that are dropped.
        auto becomeReady = [&] {
            ready = true;
            const int first = band.stretch->firstSourceRow();
            for (size_t i = 0; i < waiting; ++i) {
                if (band.firstRow + int(i) >= first) {
                    band.stretch->addSums(sums.data() + i * n, store);
                    ++fed;
                }
            }
            waiting = 0;
        };
        // A band runs freely down to where the next reader took over (its
        // end lies no higher), then as far as its rows of the shrunk
        // picture need.
        bool ok = band.reader.skipRows(band.firstRow);
        int end = height;
        for (int y = band.firstRow; ok && y < end && !isCancelled(); ++y) {
            if (!ready && (y == band.nextStart || waiting >= mostWaiting)) {
                if (!awaitSize())
                    break;
            }
            if (!ready && isSized()) {
                becomeReady();
                end = band.stretch->endSourceRow();
                if (y >= end)
                    break;
            }
            if (!band.reader.readRow(line.data())) {
                ok = false;
                break;
            }
            if (ready) {
                if (y >= band.stretch->firstSourceRow()) {
                    band.stretch->addRow(line.data(), store);
                    ++fed;
                }
            } else {
                sums.resize((waiting + 1) * n);
                columnSummer.sum(line.data(), sums.data() + waiting * n);
                ++waiting;
            }
        }
        // A damaged picture stops every band.
        if (!ok) {
            cancel();
            return;
        }
        if (!ready && awaitSize())
            becomeReady();
        band.complete = ready && fed == band.stretch->endSourceRow() - band.stretch->firstSourceRow();
    }

    const int width;
    const int height;
    const ColumnSums columnSummer;
    ReaderBands readers;
    std::unique_ptr<ReadAheadRows> readAhead; // of the one reader, or none
    std::vector<Band> bands;
    size_t mostWaiting = 1;
    std::mutex mutex;
    std::condition_variable changed;
    bool sized = false;
    std::atomic<bool> cancelled = false;
    Pixels target; // the shrunk picture, each band writing its own rows
    std::unique_ptr<BandThreads> threads; // last: stopped before the rest goes
};

PictureConversion::PictureConversion(OpenedPicture picture, int columns, ShrinkTo shrink)
    : m_picture(std::move(picture))
    , m_columns(columns)
    , m_shrink(shrink)
{
    if (!m_picture.ok()) {
        m_error = m_picture.error;
        return;
    }
    m_width = m_picture.uprightWidth();
    m_height = m_picture.uprightHeight();
    // A turned picture's stored width in the shrink is its row count, known
    // only with the cell.
    if (!m_picture.transposed() && columns > 0 && shrink == ShrinkTo::Cells)
        startPipeline(columns);
}

void PictureConversion::startPipeline(int storedColumns)
{
    if (m_pipeline || m_picture.rows->heldRow(0))
        return;
    m_pipeline = std::make_unique<Pipeline>(*m_picture.rows, storedColumns);
}

PictureConversion::~PictureConversion() = default;

bool PictureConversion::setCell(int cellW, int cellH)
{
    if (!ok())
        return false;
    // RowCount stays within the range of int.
    return setSize(m_columns, static_cast<int>(RowCount(m_width, m_height, m_columns, cellW, cellH)), cellW, cellH);
}

bool PictureConversion::setSize(int columns, int rows, int cellW, int cellH)
{
    if (!ok())
        return false;
    const bool cellPixels = m_shrink == ShrinkTo::CellPixels;
    const std::int64_t perCell = cellPixels ? std::int64_t(cellW) * cellH : 1;
    const std::string size = std::to_string(m_width) + " x " + std::to_string(m_height) + " pixels";
    if (rows <= 0 || columns <= 0 || perCell <= 0) {
        m_error = "picture too flat: " + size + " give no row at " + std::to_string(columns) + " columns";
        m_pipeline.reset();
        return false;
    }
    if (std::int64_t(columns) * rows * perCell > kMaxResizedPixels) {
        m_error = "picture too tall: " + size + " give more than " + std::to_string(kMaxResizedPixels)
            + (cellPixels ? " pixels of cells" : " characters") + " at " + std::to_string(columns) + " columns";
        m_pipeline.reset();
        return false;
    }
    if (cellPixels) {
        columns *= cellW;
        rows *= cellH;
    }
    if (m_pipeline && !m_picture.transposed() && columns != m_columns) {
        // Its rows are being shrunk to the width it was made for.
        m_error = "cannot be shrunk to " + std::to_string(columns) + " columns once started for "
            + std::to_string(m_columns);
        m_pipeline.reset();
        return false;
    }
    // Shrunk in the stored orientation, then turned: averaging over boxes
    // gives the same pixels either way, as the boxes mirror exactly.
    m_storedWidth = m_picture.transposed() ? rows : columns;
    m_storedHeight = m_picture.transposed() ? columns : rows;
    startPipeline(m_storedWidth);
    return ok();
}

Pixels PictureConversion::finish()
{
    if (!ok() || m_storedWidth <= 0 || m_storedHeight <= 0) {
        if (ok())
            m_error = "no cell to shrink the picture for";
        return Pixels();
    }
    RowSource& rows = *m_picture.rows;
    Pixels stored = Pixels::Make(m_storedWidth, m_storedHeight);
    if (stored.isNull()) {
        m_error = "no memory for the shrunk picture";
        m_pipeline.reset();
        return Pixels();
    }
    stored.fill(MakeArgb(255, 255, 255));
    if (rows.heldRow(0)) {
        StretchInBands(
            rows.width(), rows.height(), stored.width(), stored.height(), [&](int k) { return rows.heldRow(k); },
            [&](int row, const Argb* pixels) { std::copy_n(pixels, stored.width(), stored.row(row)); });
    } else {
        m_pipeline->shrinkInto(stored);
        const bool complete = m_pipeline->finish();
        if (!complete) {
            m_error = m_pipeline->error();
            m_pipeline.reset();
            return Pixels();
        }
        m_pipeline.reset();
    }
    return Oriented(stored, m_picture.orientation);
}

Conversion ConvertPicture(
    OpenedPicture picture, int columns, int cellW, int cellH, const GlyphSet& glyphs, ShrinkTo shrink)
{
    PictureConversion conversion(std::move(picture), columns, shrink);
    if (!conversion.setCell(cellW, cellH))
        return { Pixels(), std::string(), conversion.error() };
    Pixels shrunk = conversion.finish();
    if (shrunk.isNull())
        return { Pixels(), std::string(), conversion.error() };
    if (shrink == ShrinkTo::CellPixels)
        return { std::move(shrunk), std::string(), std::string() };
    std::optional<std::string> text = PictureToText(shrunk, glyphs);
    if (!text)
        return { Pixels(), std::string(), "gives no text" };
    return { std::move(shrunk), std::move(*text), std::string() };
}

} // namespace mozarina
