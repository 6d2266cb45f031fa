#include "settings_store.h"

#include "engine/conversion_engine.h"
#include "platform/profile.h"
#include "platform/rounding.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <charconv>
#include <sys/stat.h>

namespace mozarina {

namespace {

const QString kSettingsFileName = QStringLiteral("モザリナ.ini");
const QString kSection = QStringLiteral("Section");
const QString kFolderKey = QStringLiteral("IMG_PATH");
const QString kColumnsKey = QStringLiteral("Col_Size");
const QString kFontSizeKey = QStringLiteral("Font_Size");
// A value is read into 255 bytes and a NUL: longer values are cut there,
// so a settings file reads the same wherever it was written.
constexpr std::size_t kValueBufferSize = 256;

// Reads one numeric setting: empty takes the default, unreadable text keeps
// what the field held.
void LoadNumber(int32_t& field, const QString& key, int32_t defaultValue, const QString& file)
{
    QString text = GetIniValue(kSection, key, file);
    if (text.isEmpty()) {
        field = defaultValue;
        return;
    }
    if (auto number = TextToInt32(text))
        field = *number;
}

} // namespace

QString ApplicationFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString SettingsFilePath(const QString& appFolder)
{
    if (appFolder.endsWith(u'/'))
        return appFolder + kSettingsFileName;
    return appFolder + u'/' + kSettingsFileName;
}

void LoadSettings(AppState& state, const QString& appFolder)
{
    const QString file = SettingsFilePath(appFolder);

    QString folder = GetIniValue(kSection, kFolderKey, file);
    state.LastFolder = (!folder.isEmpty() && FolderExists(folder)) ? folder : appFolder;

    LoadNumber(state.Columns, kColumnsKey, kDefaultColumns, file);
    LoadNumber(state.FontSizeSetting, kFontSizeKey, kDefaultFontSize, file);
}

void SaveSettings(const AppState& state, int16_t columnsPosition, int16_t fontSizePosition, const QString& appFolder)
{
    const QString file = SettingsFilePath(appFolder);
    SetIniValue(kSection, kFolderKey, state.LastFolder, file);
    SetIniValue(kSection, kColumnsKey, NumberText(columnsPosition), file);
    SetIniValue(kSection, kFontSizeKey, NumberText(fontSizePosition), file);
}

QString GetIniValue(const QString& section, const QString& key, const QString& file)
{
    return QString::fromStdString(
        GetPrivateProfileStringA(section.toStdString(), key.toStdString(), "", kValueBufferSize, file.toStdString()));
}

bool SetIniValue(const QString& section, const QString& key, const QString& value, const QString& file)
{
    return WritePrivateProfileStringA(
        section.toStdString(), key.toStdString(), value.toStdString(), file.toStdString());
}

bool FolderExists(const QString& path)
{
    // stat itself, so that the trailing "/" is kept and a file is refused.
    const QByteArray name = QFile::encodeName(AddBackslash(path));
    struct stat info { };
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString AddBackslash(const QString& path)
{
    QString result = path;
    while (result.endsWith(u' '))
        result.chop(1);
    if (!result.endsWith(u'/'))
        result += u'/';
    return result;
}

QString FolderOfPath(const QString& path, PathStyle style)
{
    const bool windows = style == PathStyle::Windows;
    const QChar separator = windows ? u'\\' : u'/';
    qsizetype last = 0;
    for (qsizetype i = 0; i < path.size(); ++i)
        if (path[i] == separator || (windows && path[i] == u':'))
            last = i + 1;
    QString folder = path.left(last);
    // The root keeps its "/": an empty folder would mean the current one.
    if (folder.endsWith(separator) && (windows || folder.size() > 1))
        folder.chop(1);
    return folder;
}

std::optional<int32_t> TextToInt32(const QString& text, const QString& decimalSeparator)
{
    const QString number = text.trimmed();
    std::string plain; // sign, digits, "." and fraction, for from_chars
    qsizetype i = 0;
    if (i < number.size() && (number[i] == u'+' || number[i] == u'-')) {
        if (number[i] == u'-')
            plain += '-';
        ++i;
    }
    int digits = 0;
    auto takeDigits = [&] {
        while (i < number.size() && number[i] >= u'0' && number[i] <= u'9') {
            plain += static_cast<char>(number[i].unicode());
            ++digits;
            ++i;
        }
    };
    takeDigits();
    if (i < number.size()) {
        if (number[i] == u'.') {
            ++i;
        } else if (!decimalSeparator.isEmpty() && QStringView(number).mid(i).startsWith(decimalSeparator)) {
            i += decimalSeparator.size();
        } else {
            return std::nullopt;
        }
        plain += '.';
        takeDigits();
    }
    if (digits == 0 || i != number.size())
        return std::nullopt;

    double value = 0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error != std::errc() || end != plain.data() + plain.size())
        return std::nullopt;
    const double rounded = RoundHalfEven(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return std::nullopt;
    return static_cast<int32_t>(rounded);
}

std::optional<int32_t> TextToInt32(const QString& text) { return TextToInt32(text, QLocale::system().decimalPoint()); }

QString NumberText(int32_t n) { return n >= 0 ? u' ' + QString::number(n) : QString::number(n); }

} // namespace mozarina
