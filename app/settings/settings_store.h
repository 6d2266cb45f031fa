// The settings store: LoadSettings, SaveSettings and the folder helpers.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace mozarina {

// The values the whole run shares, owned by the application. Each starts at
// its process-start value; LoadSettings gives the first three theirs.
struct AppState {
    QString LastFolder; // folder of the last picture, no trailing "/" except at the root
    int32_t Columns = 0; // width of the art in characters
    int32_t FontSizeSetting = 0; // points; the font size of the start-up scan
    std::string ConvertedText; // the last art, rows joined by CR LF (UTF-8)
};

// Folder of the running executable, without a trailing "/" (except "/").
QString ApplicationFolder();

// folder + "/" + "モザリナ.ini"; the root folder "/" gives "/モザリナ.ini".
QString SettingsFilePath(const QString& folder);

// The settings file of the program in appFolder: beside it wherever one is
// there already or the folder can be written (a portable copy keeps its
// own), otherwise UserSettingsFile(). A folder without any write permission
// counts as read-only even for root, as a read-only file does.
QString SettingsFileFor(const QString& appFolder);

// $XDG_CONFIG_HOME/mozarina/モザリナ.ini, or ~/.config/mozarina/モザリナ.ini
// when that is unset or not an absolute path.
QString UserSettingsFile();

// Reads "IMG_PATH", "Col_Size" and "Font_Size" of [Section] in the settings
// file of appFolder, all three from one reading of it. Missing or empty
// values take their defaults (appFolder, 128, 5); an IMG_PATH that names no
// folder gives appFolder; a number that cannot be read leaves its field as
// it was. A settings file that exists but cannot be read (a link that
// cannot be followed, no permission) is named on standard error in one
// line, and the defaults are used. Never fails.
void LoadSettings(AppState& state, const QString& appFolder);

// Writes LastFolder and the two scroll bar positions in one replacement of
// the file, creating the user's settings folder where that is the place. A
// file or folder that cannot be written is left as it was, silently.
void SaveSettings(const AppState& state, int16_t columnsPosition, int16_t fontSizePosition, const QString& appFolder);

// True when AddBackslash(path) names an existing folder; a file, a missing
// path or a failing test is false.
bool FolderExists(const QString& path);

// AddBackslash: the path without trailing blanks, ending in exactly one
// separator, this platform's "/" (the name says what the settings file's
// paths once used).
QString AddBackslash(const QString& path);

// Which characters end a folder in a path: this platform's "/", or ":" and
// "\" of drive-letter paths, which a settings file brought from elsewhere
// may hold.
enum class PathStyle { Posix, Windows };

// The folder part of path: everything before its last separator, without
// that separator. "/home/u/cat.bmp" gives "/home/u", "/cat.bmp" gives "/",
// "cat.bmp" gives "". With PathStyle::Windows, "C:\cat.bmp" gives "C:" and
// "\\server\share\cat.bmp" gives "\\server\share". Any other character,
// ":" and "\" included on this platform, is part of a name.
QString FolderOfPath(const QString& path, PathStyle style = PathStyle::Posix);

// A stored number as an integer: blanks around it ignored, an optional sign,
// digits with an optional fraction after "." or the given decimal separator,
// rounded to nearest with ties to even (12.5 gives 12, 13.5 gives 14).
// Nothing when the text is no number or the result leaves the 32-bit range.
std::optional<int32_t> TextToInt32(const QString& text, const QString& decimalSeparator);
// The same with the system locale's decimal separator.
std::optional<int32_t> TextToInt32(const QString& text);

// The stored form of a number: one leading blank when n >= 0, "-" otherwise.
QString NumberText(int32_t n);

} // namespace mozarina
