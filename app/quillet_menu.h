// Quillet_menu, the control window.
#pragma once

#include "dialogs.h"
#include "quillet_b.h"
#include "quillet_m.h"
#include "scroll_bar.h"

#include "controls/shadow_frame/shadow_frame.h"
#include "controls/xp_button/xp_button.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace mozarina {

// What the control window needs from outside: the two modal boxes, the
// program's folder (the default picture folder, and where its settings live
// when it can hold them), and how the process ends.
struct MenuServices {
    OpenFileDialog* FileDialog = nullptr;
    MessageBox* Messages = nullptr;
    QString AppFolder;
    std::function<void()> EndProcess;
};

// The control window: the window "モザリナ" the user works with. Loads
// pictures (from the open dialog, the command line or a drop), sets the
// width and font size, converts, switches the output window between
// picture and art, copies the art and ends the program. Kept above every
// other window.
class Quillet_menu : public QWidget {
    Q_OBJECT
public:
    explicit Quillet_menu(MenuServices services);
    ~Quillet_menu() override;

    // The load handler, then the window shown centred and the timer started.
    void Start();

    Quillet_B& Module() { return m_Module; }
    Quillet_m* Output() { return m_Output.get(); }

    // The controls under the names the saved layout (quillet_menu.layout)
    // gives them.
    GFXFrameX* GFXFrameX1 = nullptr; // the frame grouping every control but the file name and 終了
    ccXPButton* cmdLoadPicture = nullptr;
    HScrollBar* HS_GSize = nullptr;
    HScrollBar* HS_FSize = nullptr;
    QLabel* lbl_Columns = nullptr;
    QLabel* lbl_FSize = nullptr;
    ccXPButton* cmdShowASCII = nullptr;
    ccXPButton* ccXPButton2 = nullptr; // "Ascii": shows the art (hides the picture)
    ccXPButton* ccXPButton3 = nullptr; // "画像": shows the picture over the art
    ccXPButton* cmdCopyAscii = nullptr;
    ccXPButton* cmdEnd = nullptr;
    QLabel* lbl_File = nullptr;
    // Fixed captions: [0] "変換画像の大きさ", [1] "← 表示 →", [2] "ﾌｫﾝﾄのｻｲｽﾞ".
    std::array<QLabel*, 3> Lbl {};
    QTimer Timer1;

    // The handlers, public so that tests can drive them as events would.
    void Form_Load();
    void cmdLoadPicture_Click();
    // What the load button does with a file chosen in its dialog, for a
    // picture named on the command line or dropped onto either window too:
    // a file that cannot be read as a picture still counts as chosen.
    void PictureChosen(const QString& path);
    void cmdShowASCII_Click();
    void ccXPButton2_Click();
    void ccXPButton3_Click();
    void cmdCopyAscii_Click();
    void cmdEnd_Click();
    void HS_GSize_Change();
    void HS_FSize_Change();
    void HS_FSize_Scroll();
    void Timer1_Timer();

    // The message the copy button shows for the output window's font.
    static QString CopyMessage(const QString& faceName, float size);
    // A font size as shown to the user: the shortest decimal of at most 7
    // significant digits, the user's decimal separator.
    static QString SizeText(float size);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuServices m_Services;
    Quillet_B m_Module;
    std::unique_ptr<Quillet_m> m_Output;
    bool m_Ended = false;

    void CreateControls();
    void CentreOnScreen();
};

} // namespace mozarina
