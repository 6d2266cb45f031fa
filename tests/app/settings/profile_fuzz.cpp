// libFuzzer target over the settings file reader and writer: any bytes load
// without a crash, and a write changes the value it writes and no other.
#include "platform/profile.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

const char* const kSections[] = { "Section", "section", "S", "表" };
const char* const kKeys[] = { "IMG_PATH", "col_size", "k", "ポ" };

// One scratch file per fuzzing process, removed when it ends.
struct ScratchFile {
    std::string name
        = (QDir::tempPath() + "/mozarina-profile-fuzz-" + QString::number(getpid()) + ".ini").toStdString();
    ~ScratchFile() { QFile::remove(QString::fromStdString(name)); }
};

const std::string& FileName()
{
    static const ScratchFile file;
    return file.name;
}

void Put(const std::string& bytes)
{
    QFile f(QString::fromStdString(FileName()));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

bool SameName(const char* a, const char* b)
{
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

std::string Read(const char* section, const char* key)
{
    return mozarina::GetPrivateProfileStringA(section, key, "<none>", 256, FileName());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned choice = data[0];
    Put(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    std::map<std::pair<int, int>, std::string> before;
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 4; ++k)
            before[{ s, k }] = Read(kSections[s], kKeys[k]);

    const int section = choice & 3;
    const int key = (choice >> 2) & 3;
    const std::string value = "fuzz value";
    if (!mozarina::WritePrivateProfileStringA(kSections[section], kKeys[key], value, FileName()))
        std::abort();

    for (const auto& [at, old] : before) {
        const bool written
            = SameName(kSections[at.first], kSections[section]) && SameName(kKeys[at.second], kKeys[key]);
        const std::string now = Read(kSections[at.first], kKeys[at.second]);
        // A code page 932 file is stored as UTF-8, in which a value takes at
        // least as many bytes: a long one is cut earlier from then on.
        const bool same = written ? now == value : old.size() <= 255 ? now == old : old.starts_with(now);
        if (!same)
            std::abort();
    }
    return 0;
}
