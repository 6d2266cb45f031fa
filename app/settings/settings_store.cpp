// The settings store: LoadSettings, SaveSettings and the folder helpers.
#include "settings_store.h"

#include "engine/conversion_engine.h"
#include "platform/profile.h"
#include "platform/rounding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <charconv>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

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

// One numeric setting: empty takes the default, unreadable text keeps what
// the field held.
void LoadNumber(int32_t& field, const std::string& stored, int32_t defaultValue)
{
    const QString text = QString::fromStdString(stored);
    if (text.isEmpty()) {
        field = defaultValue;
        return;
    }
    if (auto number = TextToInt32(text))
        field = *number;
}

bool NameTaken(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool CanWriteFolder(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    struct stat info { };
    constexpr mode_t anyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & anyWrite) != 0
        && ::access(name.constData(), W_OK | X_OK) == 0;
}

// The missing folders of folder, open to their owner alone: they hold one
// user's settings.
void MakeFolders(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    for (qsizetype i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.left(i).constData(), 0700);
}

} // namespace

QString ApplicationFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString SettingsFilePath(const QString& folder)
{
    if (folder.endsWith(u'/'))
        return folder + kSettingsFileName;
    return folder + u'/' + kSettingsFileName;
}

QString SettingsFileFor(const QString& appFolder)
{
    const QString beside = SettingsFilePath(appFolder);
    if (NameTaken(beside) || CanWriteFolder(appFolder))
        return beside;
    return UserSettingsFile();
}

QString UserSettingsFile()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return SettingsFilePath(base + QStringLiteral("/mozarina"));
}

void LoadSettings(AppState& state, const QString& appFolder)
{
    const QString file = SettingsFileFor(appFolder);
    // One reading for all three, so that a save by another copy meanwhile
    // gives the old values or the new ones, never a mix.
    const std::string section = kSection.toStdString();
    const std::string keys[] = { kFolderKey.toStdString(), kColumnsKey.toStdString(), kFontSizeKey.toStdString() };
    const ProfileString entries[] = { { section, keys[0], "" }, { section, keys[1], "" }, { section, keys[2], "" } };
    const ProfileStrings read = GetPrivateProfileStrings(entries, kValueBufferSize, file.toStdString());
    if (!read.Problem.empty())
        std::fprintf(stderr, "mozarina: %s: %s; the default settings are used\n", file.toUtf8().constData(),
            read.Problem.c_str());

    const QString folder = QString::fromStdString(read.Values[0]);
    state.LastFolder = (!folder.isEmpty() && FolderExists(folder)) ? folder : appFolder;

    LoadNumber(state.Columns, read.Values[1], kDefaultColumns);
    LoadNumber(state.FontSizeSetting, read.Values[2], kDefaultFontSize);
}

void SaveSettings(const AppState& state, int16_t columnsPosition, int16_t fontSizePosition, const QString& appFolder)
{
    const QString file = SettingsFileFor(appFolder);
    if (file != SettingsFilePath(appFolder))
        MakeFolders(QFileInfo(file).path());
    const std::string section = kSection.toStdString();
    const std::string keys[] = { kFolderKey.toStdString(), kColumnsKey.toStdString(), kFontSizeKey.toStdString() };
    const std::string values[] = { state.LastFolder.toStdString(), NumberText(columnsPosition).toStdString(),
        NumberText(fontSizePosition).toStdString() };
    // One replacement of the file for all three, so that a crash or a kill
    // leaves either the old values or the new ones, never a mix.
    const ProfileString entries[]
        = { { section, keys[0], values[0] }, { section, keys[1], values[1] }, { section, keys[2], values[2] } };
    WritePrivateProfileStrings(entries, file.toStdString());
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
