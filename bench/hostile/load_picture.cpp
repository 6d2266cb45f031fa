// Decodes one picture whole, as the desktop program does when it is chosen,
// and prints its size or the reason it is refused: a whole process for
// bench/hostile/run.sh to time and to measure the peak memory of.
//
//   build/bench/hostile/load_picture PICTURE

#include "engine/decoding/picture_file.h"
#include "engine/decoding/qt_readers.h"
#include "engine/qt_pixels.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_picture PICTURE\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    mozarina::SetForeignDecoder(mozarina::DecodeWithQt);
    const mozarina::DecodedPicture picture = mozarina::LoadPictureFile(QString::fromLocal8Bit(argv[1]));
    if (!picture.Ok()) {
        std::printf("%s\n", picture.Error.c_str());
        return 1;
    }
    std::printf("%d x %d\n", picture.Image.Width(), picture.Image.Height());
    return 0;
}
