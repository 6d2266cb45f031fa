// The Qt module of mozarina-convert: the table of cli/qt_services.h over
// the engine's Qt side.

#include "cli/qt_services.h"
#include "engine/decoding/qt_readers.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace mozarina {

namespace {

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
        std::_Exit(1);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) const QtServices* mozarina_qt_services()
{
    static const QtServices services = [] {
        qInstallMessageHandler(Quiet);
        return QtServices { kQtServicesVersion, sizeof(QtServices), *mozarina_glyph_measuring(), DecodeWithQt };
    }();
    return &services;
}

} // namespace mozarina
