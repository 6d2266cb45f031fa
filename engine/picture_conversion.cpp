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
        , columnSums(picture.width(), columns)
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
    void shrinkInto(QImage& shrunk)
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
        // Detached once here: the bands then write their rows through plain
        // pointers.
        bits = shrunk.bits();
        stride = shrunk.bytesPerLine();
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
    QString error() const
    {
        for (const Band& band : bands)
            if (!band.reader.error().isEmpty())
                return band.reader.error();
        return Damaged(QStringLiteral("rows missing"));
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
        const int dw = columnSums.destWidth();
        const size_t n = 3 * size_t(dw);
        auto store = [&](int row, const QRgb* pixels) {
            std::copy_n(pixels, dw, reinterpret_cast<QRgb*>(bits + row * stride));
        };
        std::vector<QRgb> line(static_cast<size_t>(width));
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
                columnSums.sum(line.data(), sums.data() + waiting * n);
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
    const ColumnSums columnSums;
    ReaderBands readers;
    std::unique_ptr<ReadAheadRows> readAhead; // of the one reader, or none
    std::vector<Band> bands;
    size_t mostWaiting = 1;
    std::mutex mutex;
    std::condition_variable changed;
    bool sized = false;
    std::atomic<bool> cancelled = false;
    uchar* bits = nullptr;
    qsizetype stride = 0;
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
    return setSize(
        QSize(m_columns, static_cast<int>(RowCount(m_width, m_height, m_columns, cellW, cellH))), QSize(cellW, cellH));
}

bool PictureConversion::setSize(QSize size, QSize cell)
{
    if (!ok())
        return false;
    const bool cellPixels = m_shrink == ShrinkTo::CellPixels;
    const std::int64_t perCell = cellPixels ? std::int64_t(cell.width()) * cell.height() : 1;
    if (size.height() <= 0 || size.width() <= 0 || perCell <= 0
        || std::int64_t(size.width()) * size.height() * perCell > kMaxResizedPixels) {
        m_error = size.height() <= 0 || size.width() <= 0 || perCell <= 0
            ? QStringLiteral("picture too flat: %1 x %2 pixels give no row at %3 columns")
                  .arg(m_width)
                  .arg(m_height)
                  .arg(size.width())
            : QStringLiteral("picture too tall: %1 x %2 pixels give more than %3 %4 at %5 columns")
                  .arg(m_width)
                  .arg(m_height)
                  .arg(kMaxResizedPixels)
                  .arg(cellPixels ? QStringLiteral("pixels of cells") : QStringLiteral("characters"))
                  .arg(size.width());
        m_pipeline.reset();
        return false;
    }
    if (cellPixels)
        size = QSize(size.width() * cell.width(), size.height() * cell.height());
    if (m_pipeline && !m_picture.transposed() && size.width() != m_columns) {
        // Its rows are being shrunk to the width it was made for.
        m_error = QStringLiteral("cannot be shrunk to %1 columns once started for %2").arg(size.width()).arg(m_columns);
        m_pipeline.reset();
        return false;
    }
    // Shrunk in the stored orientation, then turned: averaging over boxes
    // gives the same pixels either way, as the boxes mirror exactly.
    m_stored = m_picture.transposed() ? size.transposed() : size;
    startPipeline(m_stored.width());
    return ok();
}

QImage PictureConversion::finish()
{
    if (!ok() || m_stored.isEmpty()) {
        if (ok())
            m_error = QStringLiteral("no cell to shrink the picture for");
        return QImage();
    }
    RowSource& rows = *m_picture.rows;
    QImage stored = MakeSurfaceImage(m_stored.width(), m_stored.height(), 0xFFFFFF);
    if (rows.heldRow(0)) {
        uchar* const bits = stored.bits();
        const qsizetype stride = stored.bytesPerLine();
        StretchInBands(
            rows.width(), rows.height(), stored.width(), stored.height(), [&](int k) { return rows.heldRow(k); },
            [&](int row, const QRgb* pixels) {
                std::copy_n(pixels, stored.width(), reinterpret_cast<QRgb*>(bits + row * stride));
            });
    } else {
        m_pipeline->shrinkInto(stored);
        const bool complete = m_pipeline->finish();
        if (!complete) {
            m_error = m_pipeline->error();
            m_pipeline.reset();
            return QImage();
        }
        m_pipeline.reset();
    }
    return Oriented(stored, m_picture.orientation);
}

Conversion ConvertPicture(
    OpenedPicture picture, int columns, int cellW, int cellH, const ConversionEngine& engine, ShrinkTo shrink)
{
    PictureConversion conversion(std::move(picture), columns, shrink);
    if (!conversion.setCell(cellW, cellH))
        return { QImage(), std::string(), conversion.error() };
    QImage shrunk = conversion.finish();
    if (shrunk.isNull())
        return { QImage(), std::string(), conversion.error() };
    if (shrink == ShrinkTo::CellPixels)
        return { std::move(shrunk), std::string(), QString() };
    std::optional<std::string> text = engine.PictureToText(shrunk);
    if (!text)
        return { QImage(), std::string(), QStringLiteral("gives no text") };
    return { std::move(shrunk), std::move(*text), QString() };
}

bool ConvertIntoSurfaces(const ConversionEngine& engine, const RasterSurface& original, const RasterSurface& cell,
    RasterSurface& resized, std::int32_t columns, std::string& convertedText)
{
    const QSize size = ResizedSize(original.width(), original.height(), columns, cell.width(), cell.height());
    resized.setSize(size.width(), size.height());
    Conversion conversion
        = ConvertPicture(OpenPictureImage(original.image()), columns, cell.width(), cell.height(), engine);
    if (!conversion.ok())
        return false;
    resized.setPicture(std::move(conversion.shrunk));
    convertedText = std::move(conversion.text);
    return true;
}

} // namespace mozarina
