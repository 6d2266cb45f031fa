// Speed of the desktop program on a large picture: loading, the convert
// click up to the art on screen (also for art many screens tall), and
// start-up up to both windows shown.
// Run under an X server (bench/app/run.sh starts one) or offscreen.
//   app_bench [benchmark options]     the benchmarks
//   app_bench --make-picture PATH     writes the 5120 x 2880 test JPEG
//   app_bench --start-only            starts, waits for both windows, exits
#include "quillet_menu.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>

using namespace mozarina;

namespace {

struct FixedDialog final : OpenFileDialog {
    QString Path;
    std::optional<QString> Choose(QWidget*, const QString&, const QString&, const QString&) override { return Path; }
};

struct SilentBox final : MessageBox {
    void Show(QWidget*, const QString&, const QString&) override { }
};

// A photograph-like picture: smooth shading with fine noise, so that the
// JPEG is neither trivially small nor pure noise.
bool MakePicture(const QString& path)
{
    QImage image(5120, 2880, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(32u)) - 16;
            const int r = std::clamp(x * 255 / 5119 + noise, 0, 255);
            const int g = std::clamp(y * 255 / 2879 + noise, 0, 255);
            const int b = std::clamp(((x / 320 + y / 320) % 2) * 200 + noise, 0, 255);
            row[x] = qRgb(r, g, b);
        }
    }
    return image.save(path, "JPEG", 90);
}

// A portrait far taller than any screen: 300 x 20000, shaded in bands.
bool MakeTallPicture(const QString& path)
{
    QImage image(300, 20000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int v = std::clamp((x + y / 40) % 256 + int(random.bounded(32u)) - 16, 0, 255);
            row[x] = qRgb(v, v, v);
        }
    }
    return image.save(path, "PNG");
}

QString g_picture;
QString g_tallPicture;

struct Session {
    QTemporaryDir Folder;
    FixedDialog Dialog;
    SilentBox Box;
    std::unique_ptr<Quillet_menu> Menu;
    bool Exposed = false;

    explicit Session(const QString& picture = g_picture)
    {
        Dialog.Path = picture;
        Menu = std::make_unique<Quillet_menu>(MenuServices { &Dialog, &Box, Folder.path(), [] {} });
        Menu->Start();
        Exposed = QTest::qWaitForWindowExposed(Menu.get()) && QTest::qWaitForWindowExposed(Menu->Output());
    }
};

void BM_LoadPicture(benchmark::State& state)
{
    Session session;
    for (auto _ : state) {
        session.Menu->cmdLoadPicture_Click();
        session.Menu->Output()->repaint();
    }
    state.counters["pixels"]
        = double(session.Menu->Output()->picOriginal().Width()) * session.Menu->Output()->picOriginal().Height();
}
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void ConvertClickToScreen(benchmark::State& state, const QString& picture)
{
    Session session(picture);
    session.Menu->cmdLoadPicture_Click();
    session.Menu->HS_GSize->SetPosition(int(state.range(0)));
    for (auto _ : state) {
        session.Menu->cmdShowASCII_Click();
        // The art drawn into the window, not only into its image.
        session.Menu->Output()->repaint();
    }
    state.counters["chars"] = double(session.Menu->Module().State.ConvertedText.size());
}

void BM_ConvertClickToScreen(benchmark::State& state) { ConvertClickToScreen(state, g_picture); }
BENCHMARK(BM_ConvertClickToScreen)->Arg(128)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Art many screens tall: only what the screen shows may cost.
void BM_ConvertClickToScreenTall(benchmark::State& state) { ConvertClickToScreen(state, g_tallPicture); }
BENCHMARK(BM_ConvertClickToScreenTall)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartBothWindows(benchmark::State& state)
{
    for (auto _ : state) {
        Session session;
        state.PauseTiming();
        session.Menu.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartBothWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make-picture") == 0) {
        QGuiApplication app(argc, argv);
        return MakePicture(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc == 2 && std::strcmp(argv[1], "--start-only") == 0) {
        Session session;
        return session.Exposed ? 0 : 1;
    }
    QTemporaryDir pictures;
    g_picture = pictures.filePath(QStringLiteral("large.jpg"));
    g_tallPicture = pictures.filePath(QStringLiteral("tall.png"));
    if (!MakePicture(g_picture) || !MakeTallPicture(g_tallPicture))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
