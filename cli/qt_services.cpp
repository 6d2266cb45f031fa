// The Qt module of mozarina-convert: the GUI application, the measuring
// cell and the font checks, behind the table of cli/qt_services.h.

#include "cli/qt_services.h"
#include "engine/conversion_engine.h"
#include "engine/decoding/qt_readers.h"
#include "platform/fonts.h"
#include "platform/raster_surface.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mozarina {

namespace {

constexpr int kExitBadInput = 1;

// Qt's own warnings (a decoder's complaints about a damaged file) would add
// lines to the one-line message; a failure is reported by the program. Qt
// gives up only on a platform it cannot start (QT_QPA_PLATFORM naming a
// display that is not there): that is bad input, not a crash.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        const QString line = message.simplified();
        std::fprintf(stderr, "mozarina-convert: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
        std::_Exit(kExitBadInput);
    }
}

struct Session {
    // QGuiApplication keeps a reference to its argument count.
    int argc = 1;
    char name[sizeof "mozarina-convert"] = "mozarina-convert";
    char* argv[2] = { name, nullptr };
    QGuiApplication app { argc, argv };
    RasterSurface cell;
};

Session* g_session = nullptr;

Session& Started()
{
    if (!g_session) {
        // Needs no display: Qt's offscreen platform has fonts and draws
        // into memory.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(Quiet);
        g_session = new Session;
    }
    return *g_session;
}

bool FontFamilyKnown(const std::string& family)
{
    Started();
    return QFontDatabase::families().isEmpty() || FontFamilyExists(QString::fromStdString(family));
}

// The size in points, 1..72, whose cell in `family` is nearest to
// `cellHeight` pixels tall (the smaller of two as near). A cell grows about
// in step with the size, so only the sizes around the one 12 points'
// cell points to are measured.
int PointsForCell(const QString& family, double cellHeight)
{
    const int atTwelve = CellExtent(MakeFont(family, 12)).second;
    const int guess = atTwelve > 0 ? static_cast<int>(std::lround(12 * cellHeight / atTwelve)) : 12;
    int best = std::clamp(guess, 1, 72);
    double nearest = 1e9;
    for (int points = std::max(guess - 3, 1); points <= std::min(guess + 3, 72); ++points) {
        const double off = std::abs(CellExtent(MakeFont(family, points)).second - cellHeight);
        if (off < nearest) {
            nearest = off;
            best = points;
        }
    }
    return best;
}

QtCell OpenCell(const std::string& family, int points, std::optional<double> cellHeight)
{
    Session& session = Started();
    const QString name = QString::fromStdString(family);
    QtCell cell;
    cell.points = cellHeight ? PointsForCell(name, *cellHeight) : points;
    SetFont(session.cell, name, cell.points);
    cell.face = session.cell.fontName().toStdString();
    std::tie(cell.width, cell.height) = CellExtent(session.cell.font());
    cell.platform = QGuiApplication::platformName().toStdString();
    return cell;
}

GlyphMeasure ScanCodePage(int points)
{
    ConversionEngine engine;
    ScanAndKeepGlyphs(engine, Started().cell, points);
    return MeasureOf(engine);
}

GlyphSet MeasureCandidates(
    const std::vector<std::string>& candidates, ToneMeasure measure, std::vector<std::string>* undrawable)
{
    return MeasureGlyphs(Started().cell, candidates, undrawable, measure);
}

void Close()
{
    delete g_session;
    g_session = nullptr;
}

constexpr QtServices kServices {
    kQtServicesVersion,
    sizeof(QtServices),
    FontFamilyKnown,
    OpenCell,
    ScanCodePage,
    MeasureCandidates,
    Close,
    DecodeWithQt,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const QtServices* mozarina_qt_services() { return &kServices; }

} // namespace mozarina
