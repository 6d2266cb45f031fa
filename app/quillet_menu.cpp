// Quillet_menu, the control window: its layout and handlers.
#include "quillet_menu.h"

#include "dropped_picture.h"
#include "saved_layout.h"
#include "window_system.h"

#include "engine/decoding/picture_file.h"
#include "engine/qt_pixels.h"
#include "platform/fonts.h"
#include "platform/rounding.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QScreen>
#include <malloc.h>

// The layout and the icon live in this library's resources, which a static
// library must register itself.
static void InitResources() { Q_INIT_RESOURCE(mozarina); }

namespace mozarina {

namespace {

// The outer size the load handler sets, 3840 x 4515 twips, and the client
// area a fixed single frame leaves of it (4 pixels a side, 25 for the
// title): every control of the layout fits there exactly.
constexpr QSize kOuterSize(Px(3840), Px(4515));
constexpr QSize kClientSize(250, 276);

const QString kControlFace = QStringLiteral("ＭＳ Ｐゴシック");
constexpr double kControlPoints = 9.75;

QFont ControlFont()
{
    // Sized in pixels at 96 dpi, as the buttons draw theirs, whatever the
    // screen reports.
    QFont font = MakeFont(kControlFace, kControlPoints);
    font.setPixelSize(int(RoundHalfEvenToInt(kControlPoints * kDotsPerInch / 72.0)));
    return font;
}

QRect TwipsRect(int left, int top, int width, int height) { return QRect(Px(left), Px(top), Px(width), Px(height)); }

QLabel* MakeLabel(QWidget* parent, const QRect& place, const QString& caption, Qt::Alignment alignment)
{
    auto* label = new QLabel(caption, parent);
    label->setFont(ControlFont());
    label->setAlignment(alignment | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

// A right-aligned label that sizes itself to its caption keeps its right
// edge, so it stays beside the bar it names whatever the face's widths.
void SizeToCaptionKeepingRight(QLabel* label)
{
    const int right = label->geometry().right();
    const QSize hint = label->sizeHint();
    label->setGeometry(right - hint.width() + 1, label->y(), hint.width(), hint.height());
}

std::vector<SavedControl> LoadSavedLayout()
{
    QFile file(QStringLiteral(":/mozarina/quillet_menu.layout"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParseSavedLayout(QString::fromUtf8(file.readAll()));
}

} // namespace

Quillet_menu::Quillet_menu(MenuServices services)
    : QWidget(nullptr,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
    , m_Services(std::move(services))
{
    InitResources();
    setWindowTitle(QStringLiteral("モザリナ"));
    setWindowIcon(QIcon(QStringLiteral(":/mozarina/mozarina.png")));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setAcceptDrops(true);
    resize(Px(3750), Px(4035));
    CreateControls();
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &Quillet_menu::Timer1_Timer);
}

Quillet_menu::~Quillet_menu() = default;

void Quillet_menu::CreateControls()
{
    const std::vector<SavedControl> layout = LoadSavedLayout();

    GFXFrameX1 = new GFXFrameX(this);
    GFXFrameX1->setGeometry(TwipsRect(120, 120, 3555, 3375));
    GFXFrameX1->ReadProperties(SavedPropertiesOf(layout, QStringLiteral("GFXFrameX1")));
    QWidget* frame = GFXFrameX1;

    auto button = [&](QWidget* parent, const QString& name, const QRect& place) {
        auto* b = new ccXPButton(parent, name);
        b->setGeometry(place);
        b->ReadProperties(SavedPropertiesOf(layout, name));
        return b;
    };

    cmdLoadPicture = button(frame, QStringLiteral("cmdLoadPicture"), TwipsRect(240, 240, 2955, 375));

    // A caption label, the bar (disabled until a picture is chosen) and the
    // label showing the bar's value, in one row.
    auto barRow = [&](QLabel*& caption, const QRect& captionPlace, const QString& text, HScrollBar*& bar, int minimum,
                      int maximum, int topTwips, QLabel*& value) {
        caption = MakeLabel(frame, captionPlace, text, Qt::AlignRight);
        SizeToCaptionKeepingRight(caption);
        bar = new HScrollBar(minimum, maximum, 5, frame);
        bar->setGeometry(TwipsRect(1800, topTwips, 1035, 255));
        bar->setEnabled(false);
        value = MakeLabel(frame, TwipsRect(2940, topTwips, 435, 255), QString(), Qt::AlignLeft);
    };
    barRow(Lbl[0], TwipsRect(240, 1080, 1485, 195), QStringLiteral("変換画像の大きさ"), HS_GSize, 5, 300, 1020,
        lbl_Columns);
    barRow(Lbl[2], TwipsRect(720, 1440, 1005, 195), QStringLiteral("ﾌｫﾝﾄのｻｲｽﾞ"), HS_FSize, 3, 12, 1380, lbl_FSize);

    cmdShowASCII = button(frame, QStringLiteral("cmdShowASCII"), TwipsRect(240, 1860, 2955, 375));
    ccXPButton2 = button(frame, QStringLiteral("ccXPButton2"), TwipsRect(240, 2280, 855, 375));
    Lbl[1] = MakeLabel(frame, TwipsRect(1080, 2400, 1275, 195), QStringLiteral("← 表示 →"), Qt::AlignHCenter);
    ccXPButton3 = button(frame, QStringLiteral("ccXPButton3"), TwipsRect(2340, 2280, 855, 375));
    cmdCopyAscii = button(frame, QStringLiteral("cmdCopyAscii"), TwipsRect(240, 2700, 2955, 375));

    cmdEnd = button(this, QStringLiteral("cmdEnd"), TwipsRect(2460, 3540, 1155, 375));

    lbl_File = MakeLabel(this, TwipsRect(5340, 120, 3855, 375), QString(), Qt::AlignLeft);
    lbl_File->setFont(QFont());
    lbl_File->setFrameStyle(QFrame::Box | QFrame::Plain);
    lbl_File->setAutoFillBackground(true);
    lbl_File->setBackgroundRole(QPalette::Base);
    lbl_File->setForegroundRole(QPalette::Text);

    const std::array<QWidget*, 8> tabOrder { cmdLoadPicture, HS_GSize, HS_FSize, cmdShowASCII, ccXPButton2, ccXPButton3,
        cmdCopyAscii, cmdEnd };
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(cmdLoadPicture, &ccXPButton::Click, this, &Quillet_menu::cmdLoadPicture_Click);
    connect(cmdShowASCII, &ccXPButton::Click, this, &Quillet_menu::cmdShowASCII_Click);
    connect(ccXPButton2, &ccXPButton::Click, this, &Quillet_menu::ccXPButton2_Click);
    connect(ccXPButton3, &ccXPButton::Click, this, &Quillet_menu::ccXPButton3_Click);
    connect(cmdCopyAscii, &ccXPButton::Click, this, &Quillet_menu::cmdCopyAscii_Click);
    connect(cmdEnd, &ccXPButton::Click, this, &Quillet_menu::cmdEnd_Click);
    connect(HS_GSize, &HScrollBar::Change, this, &Quillet_menu::HS_GSize_Change);
    connect(HS_GSize, &HScrollBar::Scroll, this, &Quillet_menu::HS_GSize_Change);
    connect(HS_FSize, &HScrollBar::Change, this, &Quillet_menu::HS_FSize_Change);
    connect(HS_FSize, &HScrollBar::Scroll, this, &Quillet_menu::HS_FSize_Scroll);
}

void Quillet_menu::Start()
{
    Form_Load();
    CentreOnScreen();
    AskForCloseBoxOnly(this);
    show();
    activateWindow();
    qApp->installEventFilter(this);
    Timer1.start();
}

void Quillet_menu::Form_Load()
{
    // The client area the layout was placed in; the window manager adds its
    // own frame around it.
    setFixedSize(kClientSize);
    AppState& state = m_Module.State;
    LoadSettings(state, m_Services.AppFolder);
    // The bars take the stored numbers narrowed to 16 bits and refuse what
    // lies outside their ranges (the 0 that text which is no number leaves
    // included), keeping their places. What is used is what the bars show,
    // as the exit stores it: otherwise the glyphs would be measured, and the
    // art made, at a size and width nobody can see, or not at all.
    const std::int16_t size = NarrowTo16(state.FontSizeSetting);
    state.FontSizeSetting = HS_FSize->Accepts(size) ? size : HS_FSize->Position();

    m_Output = std::make_unique<Quillet_m>();
    m_Output->Load(m_Module.Glyphs, state.FontSizeSetting);
    connect(m_Output.get(), &Quillet_m::PictureDropped, this, &Quillet_menu::PictureChosen);

    HS_GSize->SetPosition(NarrowTo16(state.Columns));
    state.Columns = HS_GSize->Position();
    lbl_Columns->setText(QString::number(HS_GSize->Position()));
    HS_FSize->SetPosition(NarrowTo16(state.FontSizeSetting));
    lbl_FSize->setText(QString::number(HS_FSize->Position()));
}

void Quillet_menu::CentreOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - kOuterSize.width()) / 2, area.y() + (area.height() - kOuterSize.height()) / 2);
}

void Quillet_menu::cmdLoadPicture_Click()
{
    Timer1.stop();
    std::optional<QString> chosen;
    if (m_Services.FileDialog)
        chosen = m_Services.FileDialog->Choose(this, QStringLiteral("ﾌｧｲﾙを開く"), m_Module.State.LastFolder,
            QStringLiteral("Imageﾌｧｲﾙ (*.bmp *.jpg *.gif *.ico *.jpeg *.png)"));
    if (chosen)
        PictureChosen(*chosen);
    Timer1.start();
}

void Quillet_menu::PictureChosen(const QString& path)
{
    lbl_File->setText(path);
    m_Module.State.LastFolder = FolderOfPath(lbl_File->text());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_Output)
        m_Output->MakeRoomForPicture();
    DecodedPicture picture = LoadPictureFile(lbl_File->text());
    if (picture.Ok() && m_Output)
        m_Output->SetPicture(ToQImage(picture.Image));
    // The decoding threads leave their freed buffers in heaps of their own,
    // which would otherwise stay with the process beside the picture.
    malloc_trim(0);
    QApplication::restoreOverrideCursor();
    HS_GSize->setEnabled(true);
    HS_FSize->setEnabled(true);
    cmdShowASCII->SetEnabled(true);
    ccXPButton2->SetEnabled(false);
    ccXPButton3->SetEnabled(false);
    cmdCopyAscii->SetEnabled(false);
}

void Quillet_menu::cmdShowASCII_Click()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_Output)
        m_Output->ConvertAndShow(m_Module.Glyphs, m_Module.State.Columns, m_Module.State.ConvertedText);
    malloc_trim(0); // the same for the shrinking threads
    ccXPButton2->SetEnabled(true);
    ccXPButton3->SetEnabled(true);
    cmdCopyAscii->SetEnabled(true);
    QApplication::restoreOverrideCursor();
}

void Quillet_menu::ccXPButton2_Click()
{
    if (m_Output)
        m_Output->SetOriginalVisible(false);
}

void Quillet_menu::ccXPButton3_Click()
{
    if (m_Output)
        m_Output->SetOriginalVisible(true);
}

QString Quillet_menu::SizeText(float size)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(size), 'g', 7);
}

QString Quillet_menu::CopyMessage(const QString& faceName, float size)
{
    return QStringLiteral("クリップボードにコピーしました。\r\nFont ： ") + faceName + QStringLiteral("\r\nSize ： ")
        + SizeText(size);
}

void Quillet_menu::cmdCopyAscii_Click()
{
    if (m_Module.State.ConvertedText.empty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(m_Module.State.ConvertedText));
    }
    const QString face = m_Output ? m_Output->ArtFontName() : QString();
    const float size = m_Output ? m_Output->ArtFontSize() : 0.0f;
    if (m_Services.Messages)
        m_Services.Messages->Show(this, QStringLiteral("モザリナ"), CopyMessage(face, size));
}

void Quillet_menu::cmdEnd_Click()
{
    SaveSettings(m_Module.State, static_cast<std::int16_t>(HS_GSize->Position()),
        static_cast<std::int16_t>(HS_FSize->Position()), m_Services.AppFolder);
    close();
}

void Quillet_menu::HS_GSize_Change()
{
    m_Module.State.Columns = HS_GSize->Position();
    lbl_Columns->setText(QString::number(HS_GSize->Position()));
}

void Quillet_menu::HS_FSize_Change()
{
    lbl_FSize->setText(QString::number(HS_FSize->Position()));
    if (m_Output)
        m_Output->SetScanFontSize(static_cast<float>(HS_FSize->Position()));
}

void Quillet_menu::HS_FSize_Scroll() { lbl_FSize->setText(QString::number(HS_FSize->Position())); }

void Quillet_menu::Timer1_Timer()
{
    SetWindowTopmost(this);
    // Should the output window hold the focus after all, the activation goes
    // back here; the focus of other programs is never taken.
    if (m_Output && QApplication::activeWindow() == m_Output.get())
        activateWindow();
    // A message box of this window must not end up beneath it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this)
        modal->raise();
}

bool Quillet_menu::eventFilter(QObject* watched, QEvent* event)
{
    // A click activates the window, as the buttons expect of a form before
    // they raise Click; without a window manager nobody else would.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this && !isActiveWindow()) {
        activateWindow();
        QApplication::setActiveWindow(this);
    }
    return QWidget::eventFilter(watched, event);
}

void Quillet_menu::dragEnterEvent(QDragEnterEvent* event) { AcceptOnlyPictures(event); }

void Quillet_menu::dragMoveEvent(QDragMoveEvent* event) { AcceptOnlyPictures(event); }

void Quillet_menu::dropEvent(QDropEvent* event)
{
    if (const std::optional<QString> path = AcceptOnlyPictures(event))
        PictureChosen(*path);
}

void Quillet_menu::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_Ended)
        return;
    m_Ended = true;
    Timer1.stop();
    if (m_Output) {
        m_Output->Unload();
        m_Output.reset();
    }
    if (m_Services.EndProcess)
        m_Services.EndProcess();
}

} // namespace mozarina
