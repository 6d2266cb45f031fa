// The two windows driven as a person would, offscreen, with the open dialog
// and the message box answered by the test.
#include "command_line.h"
#include "quillet_menu.h"
#include "saved_layout.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace mozarina;

namespace {

// The application object lives in the shared test main, for the whole run.
void App() { ASSERT_NE(QApplication::instance(), nullptr); }

// The offscreen platform cannot restack windows and says so on every tick.
class QuietRestacking : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static because a Qt message handler is a plain function pointer, and a lambda that
        // captured anything could not become one. Other messages go on to the handler that was
        // installed before.
        static QtMessageHandler next = nullptr;
        next = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains(QLatin1String("does not support raise")) && next)
                next(type, context, message);
        });
    }
};
::testing::Environment* const kQuietRestacking = ::testing::AddGlobalTestEnvironment(new QuietRestacking);

// Stands in for the open dialog: it returns at once with the next scripted answer and notes what
// it was asked. No answer left means cancel, just as a scripted nullopt does, so a test that
// scripts nothing cannot hang.
struct ScriptedDialog final : OpenFileDialog {
    std::deque<std::optional<QString>> Answers;
    QStringList Folders;
    QString Title, Filter;
    bool TimerRunningWhileUp = false;
    // Not owned. Start() points it at the current window's timer, and it is read while Choose
    // runs, which is when a real dialog would be up.
    QTimer* Timer = nullptr;

    std::optional<QString> Choose(QWidget*, const QString& t, const QString& folder, const QString& f) override
    {
        Title = t;
        Filter = f;
        Folders.append(folder);
        TimerRunningWhileUp = Timer && Timer->isActive();
        if (Answers.empty())
            return std::nullopt;
        auto answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
};

struct RecordingBox final : MessageBox {
    QStringList Captions, Texts;
    void Show(QWidget*, const QString& caption, const QString& text) override
    {
        Captions.append(caption);
        Texts.append(text);
    }
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a text that no expected content equals, so the comparison
    // fails readably.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A picture of `size` in a horizontal gray ramp, written as PNG.
QString WritePicture(const QString& folder, const QString& name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Runs from 0 at the left to 255 at the right: at width 640, x = 0 gives 0, x = 320
            // gives 127 and x = 639 gives 255. The max keeps a picture one pixel wide from
            // dividing by zero.
            const int g = x * 255 / std::max(1, size.width() - 1);
            image.setPixel(x, y, qRgb(g, g, g));
        }
    const QString path = folder + QLatin1Char('/') + name;
    // The format is named outright, so the content is PNG whatever the name ends in, or with no
    // ending at all.
    image.save(path, "PNG");
    return path;
}

// Each test writes its settings first if it needs any, then calls Start(), which reads them. The
// dialog, the box and the counter belong to the fixture and outlive any window, so a test can
// build several windows one after the other.
class Windows : public ::testing::Test {
protected:
    QTemporaryDir m_Dir;
    ScriptedDialog m_Dialog;
    RecordingBox m_Box;
    // Counts the calls of the end function handed to the window; the test's own application keeps
    // running.
    int m_Ended = 0;
    std::unique_ptr<Quillet_menu> m_Menu;

    void SetUp() override
    {
        App();
        // Keeps the fallback settings file inside the test's directory, so neither the user's
        // settings nor those of another test are met.
        qputenv("XDG_CONFIG_HOME", (m_Dir.path() + QStringLiteral("/config")).toUtf8());
    }
    void TearDown() override
    {
        // The window goes while the dialog and box it was given still exist. The clipboard is
        // shared by the whole run and is emptied for the next test.
        m_Menu.reset();
        QGuiApplication::clipboard()->clear();
    }

    QString SettingsFile() const { return SettingsFilePath(m_Dir.path()); }
    void WriteSettings(const QByteArray& bytes)
    {
        QFile file(SettingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The window built and started, with a counter on each bar's Change.
    void Start(int* columnsChanges = nullptr, int* fontChanges = nullptr)
    {
        // Building does not yet read the settings; m_Menu->Start() at the end does. The counters
        // are connected between the two, so the changes raised by loading stored values are
        // counted as well.
        m_Menu
            = std::make_unique<Quillet_menu>(MenuServices { &m_Dialog, &m_Box, m_Dir.path(), [this] { ++m_Ended; } });
        m_Dialog.Timer = &m_Menu->Timer1;
        if (columnsChanges)
            QObject::connect(m_Menu->HS_GSize, &HScrollBar::Change, [columnsChanges] { ++*columnsChanges; });
        if (fontChanges)
            QObject::connect(m_Menu->HS_FSize, &HScrollBar::Change, [fontChanges] { ++*fontChanges; });
        m_Menu->Start();
    }
    QString Enabled() const
    {
        QString s;
        // Six digits for the buttons, a blank, two for the bars; "110001 11" has load, convert,
        // exit and both bars enabled.
        for (const ccXPButton* b : { m_Menu->cmdLoadPicture, m_Menu->cmdShowASCII, m_Menu->ccXPButton2,
                 m_Menu->ccXPButton3, m_Menu->cmdCopyAscii, m_Menu->cmdEnd })
            s += b->Enabled() ? QLatin1Char('1') : QLatin1Char('0');
        s += QLatin1Char(' ');
        s += m_Menu->HS_GSize->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        s += m_Menu->HS_FSize->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }
    void PressExit() const
    {
        // Goes through the keyboard, so the button's own key handling is exercised as well as the
        // exit behind it.
        m_Menu->cmdEnd->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_Menu->cmdEnd, Qt::Key_Space);
    }
    void LoadAndConvert(QSize pictureSize = QSize(640, 480))
    {
        // Added at the back while Choose takes from the front: an answer left over from earlier in
        // the test would be used first.
        m_Dialog.Answers.push_back(WritePicture(m_Dir.path(), QStringLiteral("ramp.png"), pictureSize));
        m_Menu->cmdLoadPicture_Click();
        m_Menu->cmdShowASCII_Click();
    }
};

// Order of Enabled(): load, convert, Ascii, 画像, copy, exit, then the bars.
constexpr char kAtStart[] = "100001 00";
// A choice opens conversion and the bars. The two display buttons and the copy stay shut until
// there is art from that picture, and shut again on the next choice.
constexpr char kAfterChoice[] = "110001 11";
constexpr char kAfterConversion[] = "111111 11";

// The change counts cover the start alone. A bar that is already where the stored value puts it,
// or that refuses the value, raises none.
struct StoredCase {
    const char* Name;
    QByteArray File; // empty: no settings file at all
    int Columns, ColumnsChanges;
    int FontSize, FontChanges;
};

// What the bars show is what is used: a stored number a bar refuses leaves
// the bar at its starting place, 5, and the program converts at once with
// that, exactly as a start with 5 stored would.
TEST_F(Windows, LoadHandlerTakesTheStoredValuesTheBarsShow)
{
    // Stored numbers are narrowed to 16 bits before the bar sees them: 65636 - 65536 = 100 and
    // 65539 - 65536 = 3, both in range. 500 columns lie beyond 300 and a font size of 20 beyond
    // 12, so the bars stay at 5. "abc" leaves 0, which both bars refuse. With no Col_Size stored
    // the bar moves from 5 to 128, one change.
    const StoredCase cases[] = {
        { "first start", {}, 128, 1, 5, 0 },
        { "Col_Size 5 is the bar's starting position", "[Section]\r\nCol_Size= 5\r\n", 5, 0, 5, 0 },
        { "Col_Size 500 is refused", "[Section]\r\nCol_Size= 500\r\n", 5, 0, 5, 0 },
        { "Col_Size abc is refused", "[Section]\r\nCol_Size=abc\r\n", 5, 0, 5, 0 },
        { "Col_Size 65636 narrows to 100", "[Section]\r\nCol_Size= 65636\r\n", 100, 1, 5, 0 },
        { "Font_Size 9 moves the bar", "[Section]\r\nFont_Size= 9\r\n", 128, 1, 9, 1 },
        { "Font_Size abc is refused", "[Section]\r\nFont_Size=abc\r\n", 128, 1, 5, 0 },
        { "Font_Size 20 is refused", "[Section]\r\nFont_Size= 20\r\n", 128, 1, 5, 0 },
        { "Font_Size 500 is refused", "[Section]\r\nFont_Size= 500\r\n", 128, 1, 5, 0 },
        { "Font_Size 65539 narrows to 3", "[Section]\r\nFont_Size= 65539\r\n", 128, 1, 3, 1 },
    };
    // Several rows end with the same bars, four of them at 128 columns and size 5. The first to
    // get there stores its art and the later ones must match it, which shows that nothing of a
    // refused value reaches the conversion.
    std::map<std::pair<int, int>, std::string> artOf; // by columns and font size
    // Returns a copy of the text, as the window that holds it is destroyed at the end of each
    // round.
    auto art = [&] {
        LoadAndConvert(QSize(96, 64));
        return m_Menu->Module().State.ConvertedText;
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(SettingsFile());
        if (!c.File.isEmpty())
            WriteSettings(c.File);
        int columnsChanges = 0, fontChanges = 0;
        Start(&columnsChanges, &fontChanges);
        const AppState& state = m_Menu->Module().State;
        EXPECT_EQ(state.Columns, c.Columns);
        EXPECT_EQ(m_Menu->HS_GSize->Position(), c.Columns);
        EXPECT_EQ(m_Menu->lbl_Columns->text(), QString::number(c.Columns));
        EXPECT_EQ(columnsChanges, c.ColumnsChanges);
        EXPECT_EQ(state.FontSizeSetting, c.FontSize);
        EXPECT_EQ(m_Menu->HS_FSize->Position(), c.FontSize);
        EXPECT_EQ(m_Menu->lbl_FSize->text(), QString::number(c.FontSize));
        EXPECT_EQ(fontChanges, c.FontChanges);
        EXPECT_EQ(m_Menu->Output()->picCharScan().FontSize(), float(c.FontSize));
        EXPECT_EQ(Enabled(), QString::fromLatin1(kAtStart));
        EXPECT_EQ(state.LastFolder, m_Dir.path());

        const std::string made = art();
        // Each character of the art is one unit of the QString, so the place of the first line
        // break is the length of the first row.
        EXPECT_EQ(QString::fromStdString(made).indexOf(u'\r'), c.Columns) << "characters in the first row";
        const auto key = std::pair(c.Columns, c.FontSize);
        if (artOf.contains(key))
            EXPECT_EQ(made, artOf[key]) << "not the art of " << c.Columns << " columns at " << c.FontSize;
        else
            artOf[key] = made;
        // The connected counters live in this round, so the window that refers to them must go
        // before they do.
        m_Menu.reset();
    }
}

TEST_F(Windows, AStoredFontTooLargeForTheScreenIsNotMeasured)
{
    // Measuring 225 glyphs in a cell of 30000 points would take gigabytes;
    // the bar refuses the size, and its own is measured instead.
    WriteSettings("[Section]\r\nFont_Size= 30000\r\n");
    // 30000 fits into 16 bits, so unlike 65539 it is not narrowed to something smaller and reaches
    // the bar as it stands.
    Start();
    EXPECT_TRUE(m_Menu->Module().Glyphs.Usable());
    EXPECT_LE(m_Menu->Output()->picCharScan().Width(), 73) << "the cell keeps its size from the layout";
    EXPECT_EQ(m_Menu->HS_FSize->Position(), 5);
    // A conversion that yields text shows that the glyphs measured at the bar's own size can be
    // used.
    LoadAndConvert(QSize(64, 64));
    EXPECT_FALSE(m_Menu->Module().State.ConvertedText.empty());
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterConversion));
}

TEST_F(Windows, StartShowsBothWindowsWithTheirTitlesPlacesAndLook)
{
    Start();
    Quillet_m* out = m_Menu->Output();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(m_Menu->windowTitle(), QStringLiteral("モザリナ"));
    EXPECT_EQ(out->windowTitle(), QStringLiteral("Dorvane"));
    EXPECT_TRUE(out->isVisible());
    EXPECT_TRUE(m_Menu->isVisible());
    EXPECT_EQ(out->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(out->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(m_Menu->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(m_Menu->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(m_Menu->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(m_Menu->minimumSize(), m_Menu->maximumSize());
    EXPECT_FALSE(m_Menu->windowIcon().isNull());
    EXPECT_TRUE(m_Menu->Timer1.isActive());
    EXPECT_EQ(m_Menu->Timer1.interval(), 500);

    // Surfaces at their places in the layout, in pixels, picOriginal the only one seen.
    EXPECT_EQ(out->picOriginal().Width(), 120);
    EXPECT_EQ(out->picOriginal().Height(), 116);
    EXPECT_TRUE(out->OriginalVisible());
    EXPECT_FALSE(out->picResized().Visible());
    EXPECT_FALSE(out->picCharScan().Visible());
    EXPECT_EQ(out->picResized().BackColor(), 0xE0E0E0u);
    // A point well inside the screen, white before any art has been drawn.
    EXPECT_EQ(out->Surface().GetPixel(500, 400), 0xFFFFFFu);
    EXPECT_TRUE(m_Menu->Module().Glyphs.Usable());

    // The saved layout reached the controls.
    EXPECT_EQ(m_Menu->GFXFrameX1->FillColour(), 0xE0E0E0u);
    EXPECT_EQ(m_Menu->GFXFrameX1->geometry(), QRect(8, 8, 237, 225));
    EXPECT_EQ(m_Menu->cmdLoadPicture->Caption(), QStringLiteral("画像の読み込み"));
    EXPECT_EQ(m_Menu->cmdShowASCII->Caption(), QStringLiteral("Asciiに変換"));
    EXPECT_EQ(m_Menu->ccXPButton2->Caption(), QStringLiteral("Ascii"));
    EXPECT_EQ(m_Menu->ccXPButton3->Caption(), QStringLiteral("画像"));
    EXPECT_EQ(m_Menu->cmdCopyAscii->Caption(), QStringLiteral("ｸﾘｯﾌﾟﾎﾞｰﾄﾞにｺﾋﾟｰ"));
    EXPECT_EQ(m_Menu->cmdEnd->Caption(), QStringLiteral("終了"));
    EXPECT_EQ(m_Menu->cmdEnd->Font()->Size(), 9.75);
    EXPECT_EQ(m_Menu->cmdEnd->geometry(), QRect(164, 236, 77, 25));
    EXPECT_EQ(m_Menu->Lbl[1]->text(), QStringLiteral("← 表示 →"));
    EXPECT_EQ(m_Menu->Lbl[1]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(m_Menu->Lbl[0]->text(), QStringLiteral("変換画像の大きさ"));
    EXPECT_EQ(m_Menu->Lbl[2]->text(), QStringLiteral("ﾌｫﾝﾄのｻｲｽﾞ"));
    // QRect::right() is left + width - 1, so the labels end at 114, five pixels short of the bars'
    // left edge at 120.
    EXPECT_EQ(m_Menu->Lbl[0]->geometry().right(), 114) << "right-aligned labels keep their right edge";
    EXPECT_EQ(m_Menu->Lbl[2]->geometry().right(), 114);
    EXPECT_EQ(m_Menu->HS_GSize->geometry(), QRect(120, 68, 69, 17));
    EXPECT_EQ(m_Menu->HS_FSize->geometry(), QRect(120, 92, 69, 17));
    EXPECT_EQ(m_Menu->lbl_Columns->geometry(), QRect(196, 68, 29, 17));
    EXPECT_EQ(m_Menu->cmdLoadPicture->geometry(), QRect(16, 16, 197, 25));
    EXPECT_EQ(m_Menu->cmdCopyAscii->parentWidget(), m_Menu->GFXFrameX1);
    EXPECT_EQ(m_Menu->cmdEnd->parentWidget(), m_Menu.get());
    EXPECT_FALSE(m_Menu->lbl_Columns->autoFillBackground()) << "the label's gray never shows";

    // Every visible control lies inside the client area; lbl_File outside it.
    const QRect client = m_Menu->rect();
    // The search goes down through nested widgets, and each place is mapped to the window because
    // some controls, such as the copy button, are children of the frame and have positions
    // relative to it.
    for (QWidget* w : m_Menu->findChildren<QWidget*>()) {
        if (w == m_Menu->lbl_File || !w->isVisibleTo(m_Menu.get()) || w->parentWidget() == nullptr)
            continue;
        const QRect place(w->mapTo(m_Menu.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(client.contains(place)) << w->metaObject()->className() << " at " << place.x() << "," << place.y()
                                            << " " << place.width() << "x" << place.height();
    }
    // The label with the picture's path is hidden by its place, to the right of the client area,
    // and not by its visible flag.
    EXPECT_GE(m_Menu->lbl_File->x(), client.width());
}

TEST_F(Windows, EnableStatesFollowLoadCancelAndConvert)
{
    Start();
    m_Dialog.Answers = { std::nullopt };
    m_Menu->cmdLoadPicture_Click();
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAtStart)) << "cancel changes nothing";
    EXPECT_EQ(m_Dialog.Title, QStringLiteral("ﾌｧｲﾙを開く"));
    EXPECT_EQ(m_Dialog.Filter, QStringLiteral("Imageﾌｧｲﾙ (*.bmp *.jpg *.gif *.ico *.jpeg *.png)"));
    EXPECT_EQ(m_Dialog.Folders.back(), m_Dir.path()) << "first start opens in the application folder";
    // The timer's tick shows the menu window and keeps it on top, so it has to rest while a dialog
    // is up and run again afterwards, cancelled or not.
    EXPECT_FALSE(m_Dialog.TimerRunningWhileUp);
    EXPECT_TRUE(m_Menu->Timer1.isActive());

    QDir(m_Dir.path()).mkdir(QStringLiteral("pictures"));
    const QString picture
        = WritePicture(m_Dir.path() + QStringLiteral("/pictures"), QStringLiteral("IMG_0001.PNG"), QSize(640, 480));
    m_Dialog.Answers = { picture };
    m_Menu->cmdLoadPicture_Click();
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterChoice));
    EXPECT_EQ(m_Menu->lbl_File->text(), picture);
    EXPECT_EQ(m_Menu->Module().State.LastFolder, m_Dir.path() + QStringLiteral("/pictures"));
    EXPECT_EQ(m_Menu->Output()->picOriginal().Width(), 640);
    EXPECT_EQ(m_Menu->Output()->picOriginal().Height(), 480);
    EXPECT_TRUE(m_Menu->Timer1.isActive());

    m_Menu->cmdShowASCII_Click();
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterConversion));
    EXPECT_FALSE(m_Menu->Output()->OriginalVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy pointer is gone";

    // A typed name that does not exist still counts as chosen.
    const QImage art = m_Menu->Output()->Surface().Image().copy();
    // What the dialog returns counts without a look at the disk: the folder is remembered and the
    // buttons go back to the state after a choice. Picture, art and converted text stay, as there
    // was nothing to load in their place.
    m_Dialog.Answers = { m_Dir.path() + QStringLiteral("/elsewhere/missing.jpg") };
    m_Menu->cmdLoadPicture_Click();
    EXPECT_EQ(m_Dialog.Folders.back(), m_Dir.path() + QStringLiteral("/pictures")) << "the next dialog opens there";
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterChoice));
    EXPECT_EQ(m_Menu->Module().State.LastFolder, m_Dir.path() + QStringLiteral("/elsewhere"));
    EXPECT_EQ(m_Menu->Output()->picOriginal().Width(), 640) << "the picture stays";
    EXPECT_FALSE(m_Menu->Output()->OriginalVisible());
    EXPECT_EQ(m_Menu->Output()->Surface().Image(), art) << "the art stays until the next conversion";
    EXPECT_FALSE(m_Menu->Module().State.ConvertedText.empty());
}

TEST_F(Windows, PicturesThatCannotBeLoadedAreSkippedSilently)
{
    Start();
    QFile text(m_Dir.path() + QStringLiteral("/notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture at all\n");
    text.close();
    QByteArray damaged = ReadFile(WritePicture(m_Dir.path(), QStringLiteral("whole.png"), QSize(64, 64)));
    // The front half of a valid PNG still starts as a picture, so this one fails later than the
    // text file, while its content is being read.
    damaged.truncate(damaged.size() / 2);
    QFile cut(m_Dir.path() + QStringLiteral("/cut.png"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(damaged);
    cut.close();

    // A bitmap header that declares 20000 x 20000 pixels (1.6 GB decoded)
    // and holds no pixels at all.
    QByteArray huge(54, '\0');
    // Bitmap fields are little-endian: 20000 is 0x4E20 and is stored as 20 4E 00 00.
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            huge[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    huge[0] = 'B';
    huge[1] = 'M';
    // In order: file size, offset of the pixels, size of the info header, width and height. Bytes
    // 26 and 28 then give one plane and 24 bits per pixel. The header is consistent in itself;
    // just the pixels are absent.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 20000);
    put32(22, 20000);
    huge[26] = 1;
    huge[28] = 24;
    QFile declared(m_Dir.path() + QStringLiteral("/huge.bmp"));
    ASSERT_TRUE(declared.open(QIODevice::WriteOnly));
    declared.write(huge);
    declared.close();

    // The last name is the folder itself. Whatever the reason for the failure, the surface keeps
    // its width of 120 from the layout and the choice still counts.
    for (const QString& name : { QStringLiteral("/notes.png"), QStringLiteral("/cut.png"), QStringLiteral("/huge.bmp"),
             QStringLiteral("/") }) {
        SCOPED_TRACE(name.toStdString());
        m_Dialog.Answers = { m_Dir.path() + name };
        m_Menu->cmdLoadPicture_Click();
        EXPECT_EQ(m_Menu->Output()->picOriginal().Width(), 120);
        EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterChoice));
    }
    // Converting what picOriginal still holds works.
    m_Menu->cmdShowASCII_Click();
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterConversion));
    EXPECT_FALSE(m_Menu->Module().State.ConvertedText.empty());
}

TEST_F(Windows, TransparencyShowsWhite)
{
    Start();
    QImage image(40, 30, QImage::Format_ARGB32);
    // The clear pixels are black underneath, so dropping the alpha channel would show black; white
    // proves that they were laid over a white ground.
    image.fill(qRgba(0, 0, 0, 0));
    for (int x = 0; x < 20; ++x)
        image.setPixel(x, 0, qRgba(0, 0, 255, 255));
    const QString path = m_Dir.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(image.save(path, "PNG"));
    m_Dialog.Answers = { path };
    m_Menu->cmdLoadPicture_Click();
    const RasterSurface& picture = m_Menu->Output()->picOriginal();
    EXPECT_EQ(picture.Width(), 40);
    EXPECT_EQ(picture.GetPixel(30, 20), 0xFFFFFFu);
    // Blue and not a gray, because a gray would read the same with red and blue exchanged.
    EXPECT_EQ(picture.GetPixel(5, 0), RGB(0, 0, 255));
}

TEST_F(Windows, ConversionDrawsTheArtInTheScanCellsRoundedSize)
{
    WriteSettings("[Section]\r\nCol_Size= 128\r\nFont_Size= 5\r\n");
    Start();
    Quillet_m* out = m_Menu->Output();
    // A reference and not a copy, so the comparison of CellW at the end sees any later measuring.
    const GlyphSet& engine = m_Menu->Module().Glyphs;
    LoadAndConvert();
    const std::string& text = m_Menu->Module().State.ConvertedText;
    const std::int64_t rows = RowCount(640, 480, 128, engine.CellW, engine.CellH);
    ASSERT_GT(rows, 1);
    // Line breaks stand between rows and not after the last one: n rows hold n - 1 of them.
    EXPECT_EQ(std::int64_t(std::count(text.begin(), text.end(), '\n')), rows - 1);
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(out->Surface().FontSize(), 5.0f);
    EXPECT_EQ(out->Surface().FontName(), out->picCharScan().FontName());
    // The reduced picture has one pixel for each character, columns wide and rows high.
    EXPECT_EQ(out->picResized().Width(), 128);
    EXPECT_EQ(out->picResized().Height(), rows);

    // The left of the ramp is black: ink near the top-left corner.
    bool ink = false;
    // Looks through the first two rows of four cells, where the ramp is darkest; one pixel that is
    // not white is enough.
    for (int y = 0; y < engine.CellH * 2; ++y)
        for (int x = 0; x < engine.CellW * 4; ++x)
            ink = ink || out->Surface().GetPixel(x, y) != 0xFFFFFFu;
    EXPECT_TRUE(ink);

    // The output font follows the bar, rounded ties to even; nothing is
    // measured again.
    const int cellW = engine.CellW;
    // Set on the output window directly, since the bar can give whole sizes only. 4.5 is a tie and
    // goes to the even 4; 9.75 goes to 10.
    m_Menu->Output()->SetScanFontSize(4.5f);
    m_Menu->cmdShowASCII_Click();
    EXPECT_EQ(out->Surface().FontSize(), 4.0f);
    m_Menu->Output()->SetScanFontSize(9.75f);
    m_Menu->cmdShowASCII_Click();
    EXPECT_EQ(out->Surface().FontSize(), 10.0f);
    EXPECT_EQ(engine.CellW, cellW);
}

TEST_F(Windows, ArtBeyondTheScreenIsCutOffWithoutDrawingIt)
{
    Start();
    Quillet_m* out = m_Menu->Output();
    // Rows of characters cycling through `alphabet` (UTF-8), so that each
    // row and column differs from its neighbours.
    auto art = [](int columns, int rows, const std::vector<std::string>& alphabet) {
        std::string text;
        for (int y = 0; y < rows; ++y) {
            // Breaks go between rows, as in converted text, so the last row ends without one.
            if (y > 0)
                text += "\r\n";
            for (int x = 0; x < columns; ++x)
                text += alphabet[size_t(x * 7 + y * 3) % alphabet.size()];
        }
        return text;
    };
    const std::vector<std::string> ascii = { "#", "@", ".", " ", "W", "i", "/", "%", "M", "'", "q" };
    // One entry is ｷ followed by its voicing mark, two characters, so these rows hold more
    // characters than `columns` says and bytes, characters and entries all differ in number.
    // Cutting a row by a count of the wrong kind would show.
    const std::vector<std::string> kana = { "ｱ", "ﾝ", "#", "ｰ", " ", "ｷﾞ", "@", "ﾟ", "." };
    const struct {
        const char* Name;
        int Points;
        std::string Text;
    } cases[] = {
        { "many screens tall", 5, art(300, 1000, ascii) },
        { "wider than the screen", 12, art(400, 20, ascii) },
        { "half-width katakana, three bytes each", 9, art(250, 200, kana) },
        { "smaller than the screen", 5, art(10, 10, ascii) },
        { "one row", 8, art(500, 1, ascii) },
        { "nothing", 5, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        out->SetArtFont(out->picCharScan().FontName(), c.Points);
        out->DrawArt(c.Text);
        // What drawing the whole text gives.
        RasterSurface whole(out->Surface().Width(), out->Surface().Height(), out->Surface().BackColor());
        // The reference surface takes its size, colours and font from the output window, so the
        // two images may be compared pixel by pixel.
        whole.SetForeColor(out->Surface().ForeColor());
        SetFont(whole, out->Surface().FontName(), c.Points);
        whole.DrawText(c.Text);
        EXPECT_TRUE(out->Surface().Image() == whole.Image());
        // The pen has to end where drawing every row would have left it, even when most rows lie
        // below the screen and are not drawn.
        EXPECT_EQ(out->Surface().CurrentY(), whole.CurrentY());
        EXPECT_EQ(out->Surface().CurrentX(), 0);
    }
}

TEST_F(Windows, TallArtIsKeptWholeForTheCopy)
{
    Start();
    LoadAndConvert(QSize(128, 6000));
    const std::string& text = m_Menu->Module().State.ConvertedText;
    const GlyphSet& engine = m_Menu->Module().Glyphs;
    const std::int64_t rows = RowCount(128, 6000, 128, engine.CellW, engine.CellH);
    // Checked first: with a taller screen or smaller cells the art might fit, and the test would
    // no longer be about text that is cut off on the screen.
    ASSERT_GT(rows * engine.CellH, 3 * m_Menu->Output()->height()) << "the art is several screens tall";
    EXPECT_EQ(std::int64_t(std::count(text.begin(), text.end(), '\n')), rows - 1);
    m_Menu->cmdCopyAscii_Click();
    // The copy comes from the converted text and not from the window, so rows below the screen are
    // in it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(text));
}

TEST_F(Windows, DisplayButtonsNeverEraseTheArt)
{
    Start();
    LoadAndConvert(QSize(2000, 1500)); // larger than the offscreen screen
    Quillet_m* out = m_Menu->Output();
    EXPECT_EQ(out->picOriginal().Width(), 2000);
    const QImage art = out->Surface().Image().copy();
    const QPoint probe(5, 5);
    const QRgb picturePixel = out->picOriginal().Image().pixel(probe);
    // Switched several times, so that damage building up from one switch to the next would be seen
    // too.
    for (int i = 0; i < 3; ++i) {
        m_Menu->ccXPButton3_Click();
        EXPECT_TRUE(out->OriginalVisible());
        // grab() gives the window as it is shown, picture on top included, while Surface() is the
        // art alone.
        EXPECT_EQ(out->grab().toImage().pixel(probe), picturePixel) << "the picture shows over the art";
        m_Menu->ccXPButton2_Click();
        EXPECT_FALSE(out->OriginalVisible());
        EXPECT_EQ(out->grab().toImage().pixel(probe), art.pixel(probe)) << "the art shows again";
    }
    EXPECT_EQ(out->Surface().Image(), art);
}

// A picture beside a screen of white, or beside white past the art, would
// hold the window twice over; the window shows white there all the same.
TEST_F(Windows, OutputImageReachesOnlyAsFarAsTheArt)
{
    WriteSettings("[Section]\r\nCol_Size= 40\r\nFont_Size= 5\r\n");
    Start();
    Quillet_m* out = m_Menu->Output();
    const QSize screen = out->size();
    m_Dialog.Answers = { WritePicture(m_Dir.path(), QStringLiteral("small.png"), QSize(64, 48)) };
    m_Menu->cmdLoadPicture_Click();
    EXPECT_TRUE(out->Surface().Image().isNull()) << "no art yet: the picture is held alone";
    // Three pixels in from the bottom right corner, far from both the small picture and the art.
    const QPoint beyond(screen.width() - 3, screen.height() - 3);
    EXPECT_EQ(out->grab().toImage().pixel(beyond), qRgb(255, 255, 255));

    m_Menu->cmdShowASCII_Click();
    // Shown before the image is asked for: the window draws the art itself.
    const QImage shown = out->grab().toImage();
    const QSize art = out->Surface().Image().size();
    // 40 columns at size 5 must stay under a quarter of the screen's pixels. The products are
    // taken in 64 bits.
    EXPECT_LT(std::int64_t(art.width()) * art.height(), std::int64_t(screen.width()) * screen.height() / 4);
    EXPECT_FALSE(art.isEmpty());
    EXPECT_EQ(shown.pixel(beyond), qRgb(255, 255, 255)) << "white past the art";
    // Both sides are brought to one pixel format first, because QImage's comparison takes images
    // of different formats as unequal.
    EXPECT_EQ(shown.copy(QRect(QPoint(0, 0), art)), out->Surface().Image().convertToFormat(shown.format()));

    // Art taller than the screen, drawn in many bands, shows as its image.
    m_Menu->HS_GSize->SetPosition(300);
    LoadAndConvert(QSize(300, 2000));
    const QImage tall = out->grab().toImage();
    // Makes sure that the art really reaches the bottom of the screen; the image stops there and
    // not at the art's full height.
    ASSERT_EQ(out->Surface().Image().height(), screen.height());
    EXPECT_EQ(tall.copy(QRect(QPoint(0, 0), out->Surface().Image().size())),
        out->Surface().Image().convertToFormat(tall.format()));

    // The art stays when the next picture comes.
    m_Menu->ccXPButton3_Click();
    const QImage kept = out->Surface().Image().copy();
    m_Dialog.Answers = { WritePicture(m_Dir.path(), QStringLiteral("next.png"), QSize(32, 32)) };
    m_Menu->cmdLoadPicture_Click();
    EXPECT_EQ(out->Surface().Image(), kept);
}

TEST_F(Windows, CopyPutsTheArtOnTheClipboardAndReportsTheFont)
{
    WriteSettings("[Section]\r\nFont_Size= 5\r\n");
    Start();
    // The button is disabled at this point, so the handler is called directly to see what it does
    // without any text.
    m_Menu->cmdCopyAscii_Click();
    EXPECT_TRUE(m_Box.Texts.isEmpty()) << "nothing converted yet: no message";

    m_Dialog.Answers = { WritePicture(m_Dir.path(), QStringLiteral("ramp.png"), QSize(640, 480)) };
    m_Menu->cmdLoadPicture_Click();
    // Moved before the conversion, so the art is drawn at 9, which is the size the message has to
    // report.
    m_Menu->HS_FSize->SetPosition(9);
    m_Menu->cmdShowASCII_Click();
    m_Menu->cmdCopyAscii_Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(m_Menu->Module().State.ConvertedText));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("\r\n")));
    ASSERT_EQ(m_Box.Texts.size(), 1);
    EXPECT_EQ(m_Box.Captions.front(), QStringLiteral("モザリナ"));
    EXPECT_EQ(m_Box.Texts.front(),
        QStringLiteral("クリップボードにコピーしました。\r\nFont ： ") + m_Menu->Output()->Surface().FontName()
            + QStringLiteral("\r\nSize ： 9"));
    // The expected message is built from the same font name, so an empty name would have matched
    // above unnoticed.
    EXPECT_FALSE(m_Menu->Output()->Surface().FontName().isEmpty());
}

TEST(CopyMessage, SizeIsTheShortestDecimalOfSevenDigits)
{
    // Sizes are single precision: 8.3f is really about 8.3000002 and must be cut to seven digits
    // to read 8.3, while a third uses all seven.
    const struct {
        float Size;
        const char* Text;
    } cases[] = { { 9.0f, "9" }, { 8.25f, "8.25" }, { 9.75f, "9.75" }, { 8.3f, "8.3" }, { 1.0f / 3.0f, "0.3333333" },
        { 12.0f, "12" }, { 0.0f, "0" } };
    // Sets the default locale of the whole process, and nothing here puts it back. The system's
    // decimal point is turned into a point below, so the table holds in any locale.
    QLocale::setDefault(QLocale::c());
    for (const auto& c : cases)
        EXPECT_EQ(Quillet_menu::SizeText(c.Size).replace(QLocale::system().decimalPoint(), QStringLiteral(".")),
            QString::fromLatin1(c.Text))
            << c.Size;
    EXPECT_EQ(Quillet_menu::CopyMessage(QStringLiteral("IPAGothic"), 9.0f),
        QStringLiteral("クリップボードにコピーしました。\r\nFont \uFF1A IPAGothic\r\nSize \uFF1A 9"));
}

TEST_F(Windows, ExitButtonSavesTheBarsAndEnds)
{
    WriteSettings("[Section]\r\nCol_Size= 500\r\n");
    Start();
    QDir(m_Dir.path()).mkdir(QStringLiteral("pics"));
    m_Dialog.Answers = { WritePicture(m_Dir.path() + QStringLiteral("/pics"), QStringLiteral("a.png"), QSize(8, 8)) };
    m_Menu->cmdLoadPicture_Click();
    m_Menu->HS_FSize->SetPosition(7);
    m_Menu->cmdEnd_Click();
    EXPECT_EQ(m_Ended, 1);
    EXPECT_EQ(m_Menu->Output(), nullptr) << "the output window is unloaded";
    // The exit writes what the bars show: the refused 500 is replaced by 5 on its own line.
    // IMG_PATH and Font_Size were not in the file and are added after it, in the order of saving.
    EXPECT_EQ(ReadFile(SettingsFile()),
        QByteArray("[Section]\r\nCol_Size= 5\r\nIMG_PATH=") + (m_Dir.path() + QStringLiteral("/pics")).toUtf8()
            + "\r\nFont_Size= 7\r\n");
}

// A settings file in code page 932 with more in it: the exit changes the bytes
// of its three lines and no other, whatever they are.
TEST_F(Windows, ExitKeepsEveryOtherByteOfTheFile)
{
    const QByteArray head("; \x83\x52\x83\x81\x83\x93\x83\x67\r\n[Section]\r\n"); // ; コメント
    const QByteArray tail("\r\n[\x90\xDD\x92\xE8]\r\n\x96\xBC\x91\x4F=\x80\xFF\xFE\r\nx=\xFF\n"); // [設定] 名前=...
    WriteSettings(head + "IMG_PATH=C:\\\x89\xE6\x91\x9C\r\nCol_Size= 64\r\nFont_Size= 9\r\n" + tail);
    Start();
    // The stored folder is a drive path that does not exist here; the numbers on the lines after
    // it must be read all the same.
    EXPECT_EQ(m_Menu->HS_GSize->Position(), 64) << "the values are read as code page 932";
    EXPECT_EQ(m_Menu->HS_FSize->Position(), 9);
    const QString pics = m_Dir.path() + QStringLiteral("/画像");
    QDir().mkpath(pics);
    m_Dialog.Answers = { WritePicture(pics, QStringLiteral("a.png"), QSize(8, 8)) };
    m_Menu->cmdLoadPicture_Click();
    m_Menu->HS_GSize->SetPosition(65);
    PressExit();
    ASSERT_EQ(m_Ended, 1);
    // The expected folder mixes the temporary path as UTF-8 with 画像 in code page 932, which agrees
    // as long as the temporary path is plain ASCII.
    EXPECT_EQ(ReadFile(SettingsFile()),
        head + "IMG_PATH=" + m_Dir.path().toUtf8() + "/\x89\xE6\x91\x9C\r\nCol_Size= 65\r\nFont_Size= 9\r\n" + tail);
}

// Installed where it cannot write (a package in /usr), the program keeps its
// settings in the user's configuration folder.
TEST_F(Windows, ReadOnlyProgramFolderKeepsSettingsInTheUsersFolder)
{
    const QString pics = m_Dir.path() + QStringLiteral("/pics");
    QDir().mkpath(pics);
    const QFile::Permissions writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The picture folder was made beforehand and keeps its own permissions, so the picture can
    // still be written into it.
    QFile::setPermissions(m_Dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    Start();
    m_Dialog.Answers = { WritePicture(pics, QStringLiteral("a.png"), QSize(8, 8)) };
    m_Menu->cmdLoadPicture_Click();
    m_Menu->HS_GSize->SetPosition(77);
    m_Menu->HS_FSize->SetPosition(8);
    PressExit();
    ASSERT_EQ(m_Ended, 1);
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
    EXPECT_EQ(ReadFile(m_Dir.path() + QStringLiteral("/config/mozarina/モザリナ.ini")),
        "[Section]\r\nIMG_PATH=" + pics.toUtf8() + "\r\nCol_Size= 77\r\nFont_Size= 8\r\n");

    // The second window starts while the folder is still locked, which is what leads it to the
    // user's file. The permission is given back right after, so that the directory can be removed.
    Start();
    QFile::setPermissions(m_Dir.path(), writable);
    EXPECT_EQ(m_Menu->HS_GSize->Position(), 77);
    EXPECT_EQ(m_Menu->HS_FSize->Position(), 8);
    EXPECT_EQ(m_Menu->Module().State.LastFolder, pics);
}

TEST_F(Windows, CloseBoxEndsWithoutSaving)
{
    const QByteArray stored("[Section]\r\nIMG_PATH=/nowhere\r\nCol_Size= 64\r\nFont_Size= 5\r\n");
    WriteSettings(stored);
    Start();
    // The change reaches the state but must not reach the file, whose stored 64 would otherwise
    // read 200.
    m_Menu->HS_GSize->SetPosition(200);
    EXPECT_EQ(m_Menu->Module().State.Columns, 200);
    m_Menu->close();
    // Closing ends the program just as the exit button does, with one call and the output window
    // gone; saving is the difference.
    EXPECT_EQ(m_Ended, 1);
    EXPECT_EQ(m_Menu->Output(), nullptr);
    EXPECT_EQ(ReadFile(SettingsFile()), stored);
}

TEST_F(Windows, OutputWindowRefusesToBeClosedByItself)
{
    Start();
    // close() returns false when the window turns the request down.
    EXPECT_FALSE(m_Menu->Output()->close());
    EXPECT_TRUE(m_Menu->Output()->isVisible());
    EXPECT_EQ(m_Ended, 0);
}

TEST_F(Windows, TimerKeepsTheWindowShownAndOnTop)
{
    Start();
    m_Menu->hide();
    // The handler is called directly, so the test does not wait for the 500 ms tick.
    m_Menu->Timer1_Timer();
    EXPECT_TRUE(m_Menu->isVisible());
    EXPECT_TRUE(m_Menu->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// Where a part of a scroll bar lies.
QRect PartOf(HScrollBar* bar, QStyle::SubControl part)
{
    // Builds the option a scroll bar draws itself with, as the bar's own way of filling it is
    // protected. Range, position and steps must mirror the bar, or the style would place the thumb
    // and the track elsewhere.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = Qt::Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    option.rect = bar->rect();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// Mouse on a scroll bar part, at its centre.
QPoint Centre(HScrollBar* bar, QStyle::SubControl part) { return PartOf(bar, part).center(); }

TEST_F(Windows, ScrollBarsMoveByOneAndDragSetsTheCellOnce)
{
    Start();
    m_Dialog.Answers = { WritePicture(m_Dir.path(), QStringLiteral("ramp.png"), QSize(64, 64)) };
    m_Menu->cmdLoadPicture_Click();
    HScrollBar* fsize = m_Menu->HS_FSize;

    int changes = 0;
    QStringList labels;
    // Scroll comes with each step while the thumb is held, Change once it is let go; the two
    // connections tell them apart.
    QObject::connect(fsize, &HScrollBar::Change, [&] { ++changes; });
    QObject::connect(fsize, &HScrollBar::Scroll, [&] { labels.append(m_Menu->lbl_FSize->text()); });

    // Dragging the thumb from 5 to 9: the label follows, the cell waits.
    const QPoint grab = Centre(fsize, QStyle::SC_ScrollBarSlider);
    QTest::mousePress(fsize, Qt::LeftButton, {}, grab);
    QPoint at = grab;
    // How many pixels make one step depends on the style, so the pointer moves one at a time until
    // the bar shows 9. The limit of 200 ends the loop if the drag does not take.
    for (int i = 0; i < 200 && fsize->Position() < 9; ++i) {
        at.rx() += 1;
        // A move has no button of its own but carries the held one in its state, without which the
        // bar would not take it as a drag.
        QMouseEvent move(QEvent::MouseMove, at, fsize->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(fsize, &move);
        EXPECT_EQ(m_Menu->Output()->picCharScan().FontSize(), 5.0f);
    }
    ASSERT_EQ(fsize->Position(), 9);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(m_Menu->lbl_FSize->text(), QStringLiteral("9"));
    QTest::mouseRelease(fsize, Qt::LeftButton, {}, at);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m_Menu->Output()->picCharScan().FontSize(), 9.0f);
    EXPECT_TRUE(labels.contains(QStringLiteral("6")));
    EXPECT_TRUE(labels.contains(QStringLiteral("8")));

    // One step per arrow click and per track click; Columns follows.
    HScrollBar* gsize = m_Menu->HS_GSize;
    const int start = gsize->Position();
    QTest::mouseClick(gsize, Qt::LeftButton, {}, Centre(gsize, QStyle::SC_ScrollBarAddLine));
    EXPECT_EQ(gsize->Position(), start + 1);
    // A click in the track moves by one as well, the same as an arrow.
    QTest::mouseClick(gsize, Qt::LeftButton, {}, Centre(gsize, QStyle::SC_ScrollBarAddPage));
    EXPECT_EQ(gsize->Position(), start + 2);
    QTest::mouseClick(gsize, Qt::LeftButton, {}, Centre(gsize, QStyle::SC_ScrollBarSubLine));
    EXPECT_EQ(gsize->Position(), start + 1);
    EXPECT_EQ(m_Menu->Module().State.Columns, start + 1);
    EXPECT_EQ(m_Menu->lbl_Columns->text(), QString::number(start + 1));
}

// Left and Up go toward the lower values as the left arrow does, Right and
// Down toward the higher ones; Page Up and Page Down move as far as a
// track click; Home and End go to the ends. Each raises one Change, so the
// label and what the bar sets follow.
TEST_F(Windows, KeysMoveTheBarsAsTheirArrowsPoint)
{
    int columnsChanges = 0, fontChanges = 0;
    Start(&columnsChanges, &fontChanges);
    m_Dialog.Answers = { WritePicture(m_Dir.path(), QStringLiteral("ramp.png"), QSize(64, 64)) };
    m_Menu->cmdLoadPicture_Click();
    m_Menu->activateWindow();
    // Focus and key events reach a widget properly once its window is active, so the test waits
    // for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Menu.get()));
    const struct {
        Qt::Key Key;
        const char* Name;
        int Columns; // from 128 on 5..300
        int FontSize; // from 5 on 3..12
    } cases[] = {
        { Qt::Key_Left, "Left", 127, 4 },
        { Qt::Key_Up, "Up", 127, 4 },
        { Qt::Key_Right, "Right", 129, 6 },
        { Qt::Key_Down, "Down", 129, 6 },
        { Qt::Key_PageUp, "Page Up", 127, 4 },
        { Qt::Key_PageDown, "Page Down", 129, 6 },
        { Qt::Key_Home, "Home", 5, 3 },
        { Qt::Key_End, "End", 300, 12 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(m_Menu->HS_GSize->SetPosition(128));
        ASSERT_TRUE(m_Menu->HS_FSize->SetPosition(5));
        // Cleared after the bars are put back to 128 and 5, as those moves raise changes of their
        // own.
        columnsChanges = fontChanges = 0;

        m_Menu->HS_GSize->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_Menu->HS_GSize, c.Key);
        EXPECT_EQ(m_Menu->HS_GSize->Position(), c.Columns);
        EXPECT_EQ(m_Menu->lbl_Columns->text(), QString::number(c.Columns));
        EXPECT_EQ(m_Menu->Module().State.Columns, c.Columns);
        EXPECT_EQ(columnsChanges, 1);

        m_Menu->HS_FSize->setFocus(Qt::TabFocusReason);
        QTest::keyClick(m_Menu->HS_FSize, c.Key);
        EXPECT_EQ(m_Menu->HS_FSize->Position(), c.FontSize);
        EXPECT_EQ(m_Menu->lbl_FSize->text(), QString::number(c.FontSize));
        EXPECT_EQ(m_Menu->Output()->ScanFontSize(), float(c.FontSize));
        EXPECT_EQ(fontChanges, 1);
    }
    // At an end the key changes nothing and raises nothing.
    columnsChanges = 0;
    // Relies on End being the last row, which leaves the columns bar at 300, its upper end.
    m_Menu->HS_GSize->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_Menu->HS_GSize, Qt::Key_Right);
    EXPECT_EQ(m_Menu->HS_GSize->Position(), 300);
    EXPECT_EQ(columnsChanges, 0);
}

// The focus mark is every other pixel of a rectangle inside the thumb,
// inverted; nothing else of the bar changes, and an unfocused bar is drawn
// exactly as before.
TEST_F(Windows, AFocusedBarShowsAFocusMarkInsideItsThumb)
{
    Start();
    m_Dialog.Answers = { WritePicture(m_Dir.path(), QStringLiteral("ramp.png"), QSize(64, 64)) };
    m_Menu->cmdLoadPicture_Click();
    m_Menu->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Menu.get()));
    // The focus rests on a button while the two reference images are taken, so neither shows a
    // mark.
    m_Menu->cmdLoadPicture->setFocus(Qt::TabFocusReason);
    HScrollBar* const bars[] = { m_Menu->HS_GSize, m_Menu->HS_FSize };
    const QImage columnsBefore = bars[0]->grab().toImage();
    const QImage fontBefore = bars[1]->grab().toImage();

    for (int focused = 0; focused < 2; ++focused) {
        SCOPED_TRACE(focused == 0 ? "columns bar focused" : "font-size bar focused");
        HScrollBar* bar = bars[focused];
        bar->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(bar->hasFocus());
        const QImage before = focused == 0 ? columnsBefore : fontBefore;
        const QImage now = bar->grab().toImage();
        ASSERT_EQ(now.size(), before.size());
        const QRect thumb = PartOf(bar, QStyle::SC_ScrollBarSlider);
        int marked = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x) {
                // The top byte is masked off, leaving the three colour channels to compare.
                const QRgb was = before.pixel(x, y) & 0xFFFFFF, is = now.pixel(x, y) & 0xFFFFFF;
                if (was == is)
                    continue;
                ++marked;
                // The thumb's outermost ring of pixels must stay as it was; a mark is allowed from
                // one pixel further in.
                EXPECT_TRUE(thumb.adjusted(1, 1, -1, -1).contains(x, y))
                    << "changed outside the thumb at " << x << "," << y;
                // XOR with all ones inverts a colour: E0E0E0 becomes 1F1F1F.
                EXPECT_EQ(is, was ^ 0xFFFFFFu) << "not inverted at " << x << "," << y;
            }
        // Without a lower limit a bar with no mark would pass, as the checks above look at changed
        // pixels only.
        EXPECT_GE(marked, 8);
        // In the second round this is the bar that had the focus before, so it also shows that the
        // mark was taken away again.
        const QImage other = bars[1 - focused]->grab().toImage();
        EXPECT_EQ(other, focused == 0 ? fontBefore : columnsBefore) << "the unfocused bar is drawn as before";
    }
    m_Menu->cmdEnd->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(bars[0]->grab().toImage(), columnsBefore) << "the mark goes with the focus";
    EXPECT_EQ(bars[1]->grab().toImage(), fontBefore);
}

// A drag of `urls` over `target` and, when the target takes it, the drop.
// Whether the drop was taken, as a copy: the dropped file is never moved.
bool Drop(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(10, 10);
    // The source offers moving and linking too, so the target has to choose the copy itself.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at.toPoint(), offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    // Entering and moving must get the same answer, or the pointer would promise something the
    // drop does not keep.
    EXPECT_EQ(enter.isAccepted(), move.isAccepted());
    // A refused drag gets no drop event, as with a real pointer.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, offered, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

TEST_F(Windows, APictureDroppedOntoEitherWindowLoadsAsIfChosen)
{
    Start();
    const QString pictures = m_Dir.path() + QStringLiteral("/pictures");
    QDir().mkpath(pictures);
    auto text = [&](const QString& name) {
        QFile file(pictures + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture\n");
        return QUrl::fromLocalFile(file.fileName());
    };
    const QUrl notes = text(QStringLiteral("notes.txt"));
    const QUrl named = text(QStringLiteral("named.png"));
    const QUrl wide = QUrl::fromLocalFile(WritePicture(pictures, QStringLiteral("wide.PNG"), QSize(64, 32)));
    // A picture with no ending in its name, to show that its content is what is looked at.
    const QUrl tall = QUrl::fromLocalFile(WritePicture(pictures, QStringLiteral("tall"), QSize(32, 64)));

    // Drops are judged more strictly than the dialog, where any chosen name counts: a text file
    // named .png is refused here. So is a pair of pictures, as neither is preferred.
    const struct {
        const char* Name;
        QList<QUrl> Urls;
    } refused[] = {
        { "a text file", { notes } },
        { "text named as a picture", { named } },
        { "a folder", { QUrl::fromLocalFile(pictures) } },
        { "a missing file", { QUrl::fromLocalFile(pictures + QStringLiteral("/missing.png")) } },
        { "two pictures", { wide, tall } },
        { "a remote picture", { QUrl(QStringLiteral("https://example.com/wide.png")) } },
        { "nothing", {} },
    };
    // Both windows take drops and must refuse the same things; the casts give the two types a
    // common one for the list.
    for (QWidget* target : { static_cast<QWidget*>(m_Menu.get()), static_cast<QWidget*>(m_Menu->Output()) })
        for (const auto& c : refused) {
            SCOPED_TRACE(c.Name);
            EXPECT_FALSE(Drop(target, c.Urls));
            EXPECT_EQ(Enabled(), QString::fromLatin1(kAtStart)) << "nothing changes";
            EXPECT_EQ(m_Menu->Module().State.LastFolder, m_Dir.path());
            EXPECT_TRUE(m_Menu->lbl_File->text().isEmpty());
            EXPECT_EQ(m_Menu->Output()->picOriginal().Width(), 120);
        }

    // Onto the output window, as if chosen in the dialog; the name does not
    // matter, the content does.
    EXPECT_TRUE(Drop(m_Menu->Output(), { tall }));
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterChoice));
    EXPECT_EQ(m_Menu->lbl_File->text(), tall.toLocalFile());
    EXPECT_EQ(m_Menu->Module().State.LastFolder, pictures);
    EXPECT_EQ(m_Menu->Output()->picOriginal().Image().size(), QSize(32, 64));

    // After a conversion, onto the control window.
    m_Menu->cmdShowASCII_Click();
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterConversion));
    EXPECT_TRUE(Drop(m_Menu.get(), { wide }));
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterChoice));
    EXPECT_EQ(m_Menu->Output()->picOriginal().Image().size(), QSize(64, 32));
    // QFileInfo gives the size 0 for a file that is gone, so this would notice a move.
    EXPECT_FALSE(QFileInfo(wide.toLocalFile()).size() == 0) << "the file stays where it was";
    m_Menu->cmdShowASCII_Click();
    // A copy of the text, to be compared after the refused drop.
    const std::string art = m_Menu->Module().State.ConvertedText;
    EXPECT_FALSE(Drop(m_Menu.get(), { notes }));
    EXPECT_EQ(Enabled(), QString::fromLatin1(kAfterConversion)) << "a refused drop changes nothing";
    EXPECT_EQ(m_Menu->Module().State.ConvertedText, art);
}

TEST(PictureArgument, TakesTheFirstNameMadeAbsoluteAndPassesOverOptions)
{
    const QString here = QDir::currentPath();
    const struct {
        QStringList Words;
        std::optional<QString> picture;
        QStringList Ignored;
    } cases[] = {
        { {}, std::nullopt, {} },
        { { QStringLiteral("a.png") }, here + QStringLiteral("/a.png"), {} },
        { { QStringLiteral("/p/q/IMG_0001.JPG") }, QStringLiteral("/p/q/IMG_0001.JPG"), {} },
        { { QStringLiteral("a.png"), QStringLiteral("b.png") }, here + QStringLiteral("/a.png"), {} },
        { { QStringLiteral("-x"), QStringLiteral("--help"), QStringLiteral("a.png") }, here + QStringLiteral("/a.png"),
            { QStringLiteral("-x"), QStringLiteral("--help") } },
        { { QStringLiteral("-") }, std::nullopt, { QStringLiteral("-") } },
        { { QStringLiteral("--"), QStringLiteral("-dash.png") }, here + QStringLiteral("/-dash.png"), {} },
        { { QStringLiteral("--"), QStringLiteral("--") }, here + QStringLiteral("/--"), {} },
        { { QStringLiteral("file:///tmp/a%20b.png") }, QStringLiteral("/tmp/a b.png"), {} },
        { { QStringLiteral("名前 の.png") }, here + QStringLiteral("/名前 の.png"), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Words.join(QLatin1Char(' ')).toStdString());
        QStringList ignored;
        const std::optional<QString> picture
            = PictureArgument(QStringList { QStringLiteral("mozarina") } + c.Words, &ignored);
        EXPECT_EQ(picture.value_or(QStringLiteral("<none>")).toStdString(),
            c.picture.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(ignored, c.Ignored);
    }
}

TEST(HScrollBar, RefusesPositionsOutsideItsRange)
{
    App();
    // The range is 5 to 300 and the bar starts at 5. The rows below run on this one bar in turn,
    // so each builds on the position and count left by the one before.
    HScrollBar bar(5, 300, 5);
    int changes = 0;
    QObject::connect(&bar, &HScrollBar::Change, [&] { ++changes; });
    const struct {
        int Position;
        bool Taken;
        int After;
        // The total so far. Setting the position the bar already has is accepted but raises no
        // change, so the second 300 leaves the count at 1 and moving to 6 makes it 2.
        int ChangesAfter;
    } cases[] = { { 4, false, 5, 0 }, { 301, false, 5, 0 }, { -5, false, 5, 0 }, { 5, true, 5, 0 },
        { 300, true, 300, 1 }, { 300, true, 300, 1 }, { 6, true, 6, 2 } };
    for (const auto& c : cases) {
        EXPECT_EQ(bar.SetPosition(c.Position), c.Taken) << c.Position;
        EXPECT_EQ(bar.Position(), c.After) << c.Position;
        EXPECT_EQ(changes, c.ChangesAfter) << c.Position;
    }
}

TEST_F(Windows, KeyboardReachesTheControlsTopToBottom)
{
    Start();
    // Tab passes over disabled controls, so there must be art first for all six buttons to take
    // part.
    LoadAndConvert(QSize(32, 32));
    m_Menu->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Menu.get()));
    m_Menu->cmdLoadPicture->setFocus(Qt::TabFocusReason);
    QList<QWidget*> order { QApplication::focusWidget() };
    // The first control already has the focus, so seven presses visit the other seven. Each press
    // goes to whichever widget has the focus by then.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget());
    }
    const QList<QWidget*> expected { m_Menu->cmdLoadPicture, m_Menu->HS_GSize, m_Menu->HS_FSize, m_Menu->cmdShowASCII,
        m_Menu->ccXPButton2, m_Menu->ccXPButton3, m_Menu->cmdCopyAscii, m_Menu->cmdEnd };
    EXPECT_EQ(order, expected);

    // Space and Enter press the focused button.
    m_Menu->ccXPButton3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_Menu->ccXPButton3, Qt::Key_Space);
    EXPECT_TRUE(m_Menu->Output()->OriginalVisible());
    m_Menu->ccXPButton2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_Menu->ccXPButton2, Qt::Key_Return);
    EXPECT_FALSE(m_Menu->Output()->OriginalVisible());
}

TEST(SavedLayout, ReadsSectionsValuesAndFontMaps)
{
    const auto layout = ParseSavedLayout(QStringLiteral("; comment\n"
                                                        "Orphan = 1\n"
                                                        "[One]\n"
                                                        "Caption = 画像 の読み込み\n"
                                                        "Enabled = False\n"
                                                        "FillColour = 14737632\n"
                                                        "Font.Name = ＭＳ Ｐゴシック\n"
                                                        "Font.Size = 9.75\n"
                                                        "no equals sign\n"
                                                        "\n"
                                                        "[two]\r\n"
                                                        "Caption=x=y\r\n"));
    // A line before the first section belongs to none and is dropped, and a line without an equals
    // sign is skipped. Both kinds of line end are read.
    ASSERT_EQ(layout.size(), 2u);
    // Sections and properties are found whatever their case: "[One]" under "ONE" and "Caption"
    // under "caption".
    const PropertyStore one = SavedPropertiesOf(layout, QStringLiteral("ONE"));
    EXPECT_EQ(one.Read(QStringLiteral("caption"), {}).toString(), QStringLiteral("画像 の読み込み"));
    // "False" is turned into a real bool. The default passed is true, so a value that was not
    // found would not pass for the stored one.
    EXPECT_EQ(one.Read(QStringLiteral("Enabled"), true).typeId(), QMetaType::Bool);
    EXPECT_FALSE(one.Read(QStringLiteral("Enabled"), true).toBool());
    // 14737632 is 0xE0E0E0, the gray the windows use.
    EXPECT_EQ(one.Read(QStringLiteral("FillColour"), 0).toLongLong(), 14737632);
    // Names with a dot are gathered: Font.Name and Font.Size become two entries of one map called
    // Font.
    const QVariantMap font = one.Read(QStringLiteral("Font"), {}).toMap();
    EXPECT_EQ(font.value(QStringLiteral("Name")).toString(), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_EQ(font.value(QStringLiteral("Size")).toDouble(), 9.75);
    EXPECT_FALSE(one.Contains(QStringLiteral("Orphan")));
    // A line is split at its first equals sign, so the value may contain more of them.
    EXPECT_EQ(SavedPropertiesOf(layout, QStringLiteral("two")).Read(QStringLiteral("Caption"), {}).toString(),
        QStringLiteral("x=y"));
    // A section that is not there gives an empty store and no error.
    EXPECT_TRUE(SavedPropertiesOf(layout, QStringLiteral("three")).Empty());
}

} // namespace
