#include "picture_conversion.h"

#include "platform/stretch_copy.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mozarina {

namespace {

// A bounded ring of rows passed from one thread to the next; the picture
// is never held whole. A side that finds the ring full (or empty) sleeps
// until a batch of rows is free (or ready), so the threads wake each other
// once a batch, not once a row.
template <class T> class RowRing {
public:
    RowRing(size_t rowLength, size_t capacity)
        : m_rowLength(rowLength)
        , m_capacity(capacity)
        , m_batch(std::max<size_t>(1, capacity / 4))
        , m_buffer(std::make_unique_for_overwrite<T[]>(rowLength * capacity))
    {
    }

    // The slot for the next row, or nullptr when the reader has given up.
    T* beginWrite()
    {
        std::unique_lock lock(m_mutex);
        if (!m_cancelled && m_written - m_read >= m_capacity) {
            m_writerWaits = true;
            m_changed.wait(lock, [&] { return m_cancelled || m_written - m_read + m_batch <= m_capacity; });
            m_writerWaits = false;
        }
        return m_cancelled ? nullptr : slot(m_written);
    }
    void endWrite()
    {
        std::unique_lock lock(m_mutex);
        ++m_written;
        if (m_readerWaits && m_written - m_read >= m_batch) {
            lock.unlock();
            m_changed.notify_all();
        }
    }
    // The next row, or nullptr when the writer stopped before it.
    const T* beginRead()
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopped && m_read >= m_written) {
            m_readerWaits = true;
            m_changed.wait(lock, [&] { return m_stopped || m_written - m_read >= m_batch; });
            m_readerWaits = false;
        }
        return m_read < m_written ? slot(m_read) : nullptr;
    }
    void endRead()
    {
        std::unique_lock lock(m_mutex);
        ++m_read;
        if (m_writerWaits && m_written - m_read + m_batch <= m_capacity) {
            lock.unlock();
            m_changed.notify_all();
        }
    }
    void stopWriting() { setFlag(m_stopped); }
    void cancel() { setFlag(m_cancelled); }

private:
    T* slot(size_t row) { return m_buffer.get() + (row % m_capacity) * m_rowLength; }
    void setFlag(bool& flag)
    {
        {
            std::lock_guard lock(m_mutex);
            flag = true;
        }
        m_changed.notify_all();
    }

    const size_t m_rowLength;
    const size_t m_capacity;
    const size_t m_batch;
    std::unique_ptr<T[]> m_buffer; // left unset: only the rows used are touched
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_written = 0;
    size_t m_read = 0;
    bool m_stopped = false;
    bool m_cancelled = false;
    bool m_writerWaits = false;
    bool m_readerWaits = false;
};

} // namespace

// Each band of readers (ReaderBands) has one thread decoding its rows and
// another summing them into the shrunk picture's columns and, once its
// height is known, into its rows. Each band writes its own rows, and the
// numbers are exactly those of the stretch copy of the whole picture.
struct PictureConversion::Pipeline {
    Pipeline(RowSource& picture, int columns)
        : width(picture.width())
        , height(picture.height())
        , columnSums(picture.width(), columns)
        , readers(picture, UsableCores())
    {
        for (const ReaderBands::Band& b : readers.bands)
            bands.emplace_back(std::make_unique<Band>(b, width));
        try {
            for (auto& band : bands) {
                Band* b = band.get();
                b->decoder = std::thread([this, b] { decode(*b); });
                b->summer = std::thread([this, b] { sum(*b); });
            }
        } catch (const std::system_error&) {
            stop();
            throw;
        }
    }
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Hands over the shrunk picture, sized; its rows are filled from now on.
    void shrinkInto(QImage& shrunk)
    {
        const int dw = shrunk.width(), dh = shrunk.height();
        // Each band starts at the first row whose source rows its reader
        // has not passed over.
        int first = 0;
        for (auto& band : bands) {
            const int end = band->nextStart < height
                ? int(std::min<std::int64_t>(dh, (std::int64_t(band->nextStart) * dh + height - 1) / height))
                : dh;
            band->stretch = std::make_unique<StretchRows>(width, height, dw, dh, first, end);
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

    // Waits for every row; false when the picture turned out damaged.
    bool finish()
    {
        bool ok = !isCancelled();
        for (auto& band : bands)
            band->summer.join();
        for (auto& band : bands) {
            band->decoder.join();
            ok = ok && band->complete;
        }
        return ok;
    }
    QString error() const
    {
        for (const auto& band : bands)
            if (!band->reader.error().isEmpty())
                return band->reader.error();
        return Damaged(QStringLiteral("rows missing"));
    }

    struct Band {
        Band(const ReaderBands::Band& b, int rowLength)
            : reader(*b.reader)
            , firstRow(b.first)
            , nextStart(b.end)
            , decoded(size_t(rowLength), std::max<size_t>(8, (size_t(1) << 20) / (4 * size_t(rowLength))))
        {
        }
        RowSource& reader;
        int firstRow; // the first row read; those above are passed over
        int nextStart; // the next band's first row (the height for the last)
        RowRing<QRgb> decoded;
        std::unique_ptr<StretchRows> stretch; // set with the shrunk size
        bool complete = false; // every source row of the band arrived
        std::thread decoder;
        std::thread summer;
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
    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void stop()
    {
        cancel();
        for (auto& band : bands) {
            if (band->summer.joinable())
                band->summer.join();
            if (band->decoder.joinable())
                band->decoder.join();
        }
    }
    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
        for (auto& band : bands)
            band->decoded.cancel();
    }

    void decode(Band& band)
    {
        // A band runs freely down to where the next reader took over (its
        // end lies no higher), then as far as its rows of the shrunk
        // picture need.
        bool ok = band.reader.skipRows(band.firstRow);
        int end = height;
        for (int y = band.firstRow; ok && y < end; ++y) {
            if (y == band.nextStart) {
                if (!awaitSize())
                    break;
                end = band.stretch->endSourceRow();
                if (y >= end)
                    break;
            }
            QRgb* slot = band.decoded.beginWrite();
            if (!slot)
                break;
            if (!band.reader.readRow(slot)) {
                ok = false;
                break;
            }
            band.decoded.endWrite();
        }
        // A damaged picture stops every band.
        if (!ok)
            cancel();
        band.decoded.stopWriting();
    }

    void sum(Band& band)
    {
        const int dw = columnSums.destWidth();
        const size_t n = 3 * size_t(dw);
        auto store = [&](int row, const QRgb* pixels) {
            std::copy_n(pixels, dw, reinterpret_cast<QRgb*>(bits + row * stride));
        };
        // Rows summed before the height is known wait here, up to a few
        // MiB; then the band waits for the height, and its decoder for room
        // in the ring. A band other than the first may start above its
        // first source row (known with the height); the rows above that are
        // dropped.
        constexpr size_t kWaitingBytes = size_t(8) << 20;
        const size_t mostWaiting = std::max<size_t>(1, kWaitingBytes / (n * sizeof(std::uint64_t)));
        std::vector<std::uint64_t> sums(n);
        size_t waiting = 0;
        int y = band.firstRow; // of the next row to arrive
        int fed = 0;
        bool ready = false;
        auto drain = [&] {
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
        for (;; ++y) {
            const QRgb* row = band.decoded.beginRead();
            if (!row || (!ready && waiting >= mostWaiting && !awaitSize()))
                break;
            if (!ready && isSized())
                drain();
            if (ready) {
                if (y >= band.stretch->firstSourceRow()) {
                    columnSums.sum(row, sums.data());
                    band.stretch->addSums(sums.data(), store);
                    ++fed;
                }
            } else {
                sums.resize((waiting + 1) * n);
                columnSums.sum(row, sums.data() + waiting * n);
                ++waiting;
            }
            band.decoded.endRead();
        }
        if (!ready && awaitSize())
            drain();
        band.complete = ready && fed == band.stretch->endSourceRow() - band.stretch->firstSourceRow();
    }

    const int width;
    const int height;
    const ColumnSums columnSums;
    ReaderBands readers;
    std::vector<std::unique_ptr<Band>> bands;
    std::mutex mutex;
    std::condition_variable changed;
    bool sized = false;
    bool cancelled = false;
    uchar* bits = nullptr;
    qsizetype stride = 0;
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
    try {
        m_pipeline = std::make_unique<Pipeline>(*m_picture.rows, storedColumns);
    } catch (const std::system_error& e) {
        m_error
            = QStringLiteral("cannot be decoded (no thread to decode in: %1)").arg(QString::fromLocal8Bit(e.what()));
    }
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
